// Conditional running totals: a sum or a product that takes in a value where its condition
// holds and the value is there, restarting at the start of every series.

#include <cstddef>

#include "algo/algo.hpp"
#include "algo/frames.hpp"

namespace algo {

namespace {

// A skipped position takes in the operation's identity (0 for the sum, 1 for the product),
// which leaves every total unchanged: the sum starts at +0 and so never holds -0, on which
// adding +0 would not be the identity.
template <bool Product, class T>
void conditional_scan(Out<T> r, In<T> x, In<Bool> condition, std::size_t s, std::size_t e)
{
    const T identity = Product ? T(1) : T(0);
    T total = identity;
    for (std::size_t i = s; i < e; ++i) {
        const T v = condition[i] && is_valid(x[i]) ? x[i] : identity;
        total = Product ? total * v : total + v;
        r[i] = total;
    }
}

}  // namespace

template <class T>
Status ta_scan_add(const Context& ctx, Out<T> r, In<T> input, In<Bool> condition)
{
    return run_in_range(ctx, conditional_scan<false, T>, r, input, condition);
}

template <class T>
Status ta_scan_mul(const Context& ctx, Out<T> r, In<T> input, In<Bool> condition)
{
    return run_in_range(ctx, conditional_scan<true, T>, r, input, condition);
}

template Status ta_scan_add<double>(const Context&, Out<double>, In<double>, In<Bool>);
template Status ta_scan_add<float>(const Context&, Out<float>, In<float>, In<Bool>);
template Status ta_scan_mul<double>(const Context&, Out<double>, In<double>, In<Bool>);
template Status ta_scan_mul<float>(const Context&, Out<float>, In<float>, In<Bool>);

}  // namespace algo
