// Window entropy: Shannon entropy, in nats, of the window's valid values cut into equal-width bins.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "algo/algo.hpp"
#include "algo/frames.hpp"
#include "algo/order_stats.hpp"
#include "algo/window.hpp"

namespace algo {

namespace {

// Bins ascend with the values, so the runs of equal bins along the sorted window are the
// non-empty bins in bin order: no counter per bin is needed, whatever `bins` is.
template <class T>
struct SortedEntropy : SortedSlots<T> {
    std::uint64_t bins;
    // ln(pk)·pk by bin count, for the window size n it was computed for: n rarely changes, so
    // most logarithms are looked up.
    struct Term {
        std::size_t n;
        T value;
    };
    mutable std::vector<Term> terms;
    mutable std::vector<std::size_t> starts;  // where each non-empty bin starts in the window

    SortedEntropy(In<T> x_, std::uint64_t bins_, std::size_t capacity)
        : SortedSlots<T>{x_, SortedWindow<T>(capacity)},
          bins(bins_),
          terms(capacity + 1, Term{0, T(0)}),
          starts(capacity + 1)
    {
    }

    T value(std::uint64_t) const
    {
        if (!is_valid(this->x[this->current])) return nan_v<T>;
        const std::size_t n = this->window.size();
        if (n < 2) return T(0);
        const T lo = this->window[0];
        const T hi = this->window[n - 1];
        if (lo == hi) return T(0);
        const T width = (hi - lo) / static_cast<T>(bins);
        const T total = static_cast<T>(n);
        auto bin = [&](T v) -> std::uint64_t {
            constexpr T two_64 = T(18446744073709551616.0);
            const T k = (v - lo) / width;
            if (!(k < two_64 && k > T(-1))) return bins - 1;
            return std::min(static_cast<std::uint64_t>(k), bins - 1);
        };
        auto term = [&](std::size_t count) {
            Term& known = terms[count];
            if (known.n != n) {
                const T pk = static_cast<T>(count) / total;
                known = {n, std::log(pk) * pk};
            }
            return known.value;
        };
        // Collected without a branch per value: bin changes are as unpredictable as the data.
        const std::span<const T> values = this->window.values();
        std::size_t runs = 1;
        starts[0] = 0;
        std::uint64_t previous = bin(lo);
        for (std::size_t k = 1; k < n; ++k) {
            const std::uint64_t b = bin(values[k]);
            starts[runs] = k;
            runs += b != previous ? 1 : 0;
            previous = b;
        }
        starts[runs] = n;
        T sum = 0;
        for (std::size_t run = 0; run < runs; ++run)
            sum = sum + term(starts[run + 1] - starts[run]);
        return T(0) - sum;
    }
};

template <class T>
void entropy_series(const Context& ctx, Out<T> r, In<T> x, std::uint64_t p, std::uint64_t bins)
{
    within_range(ctx, r, [&](std::size_t s, std::size_t e) {
        if (p == 0) {
            // An empty window: no value is complete, and every number has entropy 0.
            for (std::size_t i = s; i < e; ++i)
                r[i] = ctx.strict() || !is_valid(x[i]) ? nan_v<T> : T(0);
            return;
        }
        if (s >= e) return;
        SortedEntropy<T> acc(x, bins, std::min<std::uint64_t>(p, e));
        run_plain_window(r, s, e, p, ctx.strict(), acc);
    });
}

}  // namespace

template <class T>
Status ta_entropy(const Context& ctx, Out<T> r, In<T> input, std::uint64_t periods,
                  std::uint64_t bins)
{
    if (bins == 0) bins = 10;
    return run_per_series(
        ctx, [&](Out<T> rs, In<T> xs) { entropy_series(ctx, rs, xs, periods, bins); }, r, input);
}

template Status ta_entropy<double>(const Context&, Out<double>, In<double>, std::uint64_t,
                                   std::uint64_t);
template Status ta_entropy<float>(const Context&, Out<float>, In<float>, std::uint64_t,
                                  std::uint64_t);

}  // namespace algo
