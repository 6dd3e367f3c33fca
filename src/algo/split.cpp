// Adjustment of prices for corporate actions: cash dividends, bonus or transferred shares and
// rights issues. The adjusted prices rewrite every price before (forward) or from (backward) an
// event, one event after the other, so that each price is rounded exactly as the formulas
// apply in turn; the factors are the running products of each event's price ratio.
//
// Only the computed range of a series counts as its history: events at its first position or
// outside it are not looked at.

#include <algorithm>
#include <cstddef>

#include "algo/algo.hpp"
#include "algo/frames.hpp"

namespace algo {

namespace {

template <class T>
T zero_if_nan(T v)
{
    return is_valid(v) ? v : T(0);
}

// The corporate action of one position, NaN fields read as 0. A subscription price alone is
// not an event.
template <class T>
struct Event {
    T dividend, transfer, rights, right_price;

    bool happens() const { return dividend != 0 || transfer != 0 || rights != 0; }
    // Shares held after the event for each share held before.
    T multiplier() const { return (transfer + T(1)) + rights; }
    // What the rights cost, per share held before.
    T rights_cost() const { return rights * right_price; }
};

// The arrays of one series, in the entries' parameter order after the result.
template <class T>
struct Actions {
    In<T> price, dividend, transfer, rights, right_price;

    Event<T> at(std::size_t j) const
    {
        return {zero_if_nan(dividend[j]), zero_if_nan(transfer[j]), zero_if_nan(rights[j]),
                zero_if_nan(right_price[j])};
    }
};

// The ratio of the price after an event to the price before it, from the last positive price
// before the event (`previous`, if `has_previous`); 1/M where that price, a positive M or a
// positive adjusted price is missing.
template <class T>
T event_ratio(const Event<T>& event, bool has_previous, T previous)
{
    const T m = event.multiplier();
    T ratio = T(1) / m;
    if (has_previous && m > 0) {
        const T adjusted = event.rights_cost() + (previous - event.dividend);
        if (adjusted > 0) ratio = adjusted / (m * previous);
    }
    return ratio;
}

// Prices before each event brought to the basis after it, the earliest event first. NaN
// prices stay NaN through the arithmetic, so the rewrite needs no test and runs in vector
// lanes.
template <class T>
void forward_adjust(Out<T> r, const Actions<T>& a, std::size_t s, std::size_t e)
{
    std::copy(a.price.begin() + s, a.price.begin() + e, r.begin() + s);
    T* __restrict out = r.data();
    for (std::size_t i = s + 1; i < e; ++i) {
        const Event<T> event = a.at(i);
        if (!event.happens()) continue;
        if (cancelled()) return;  // a long series with many events takes long
        const T cost = event.rights_cost(), dividend = event.dividend, m = event.multiplier();
        for (std::size_t j = s; j < i; ++j) out[j] = (cost + (out[j] - dividend)) / m;
    }
}

// Prices from each event on brought to the basis before it, the latest event first.
template <class T>
void backward_adjust(Out<T> r, const Actions<T>& a, std::size_t s, std::size_t e)
{
    std::copy(a.price.begin() + s, a.price.begin() + e, r.begin() + s);
    T* __restrict out = r.data();
    for (std::size_t j = e; j-- > s + 1;) {
        const Event<T> event = a.at(j);
        if (!event.happens()) continue;
        if (cancelled()) return;
        const T cost = event.rights_cost(), dividend = event.dividend, m = event.multiplier();
        for (std::size_t k = j; k < e; ++k) out[k] = (dividend + m * out[k]) - cost;
    }
}

// Calls ratio(k, c) for every position k after s in increasing order, with c the ratio of its
// event, or 0 where it has none; the last positive price is carried along rather than searched
// for at each event.
template <class T, class Ratio>
void event_ratios(const Actions<T>& a, std::size_t s, std::size_t e, Ratio&& ratio)
{
    bool has_previous = false;
    T previous = 0;
    for (std::size_t k = s; k < e; ++k) {
        if (k > s) {
            const Event<T> event = a.at(k);
            ratio(k, event.happens() ? event_ratio(event, has_previous, previous) : T(0));
        }
        if (a.price[k] > 0) {
            previous = a.price[k];
            has_previous = true;
        }
    }
}

// r(k): the product of the positive ratios of the events after k. The ratios are parked in r
// on the way forward and replaced by the factors on the way back.
template <class T>
void forward_factor(Out<T> r, const Actions<T>& a, std::size_t s, std::size_t e)
{
    if (s >= e) return;
    r[s] = T(0);
    event_ratios(a, s, e, [&](std::size_t k, T c) { r[k] = c; });
    T factor = 1;
    for (std::size_t k = e; k-- > s;) {
        const T c = r[k];
        r[k] = factor;
        if (c > 0) factor = factor * c;
    }
}

// r(k): the product of the inverse positive ratios of the events from s+1 up to k.
template <class T>
void backward_factor(Out<T> r, const Actions<T>& a, std::size_t s, std::size_t e)
{
    if (s >= e) return;
    T factor = 1;
    r[s] = factor;
    event_ratios(a, s, e, [&](std::size_t k, T c) {
        if (c > 0) factor = factor / c;
        r[k] = factor;
    });
}

// The frame of the four entries: equal lengths, an empty panel done, equal series, and the
// kernel on the computed range of each series.
template <class T, class Kernel>
Status adjustment_entry(const Context& ctx, Kernel kernel, Out<T> r, In<T> price, In<T> dividend,
                        In<T> transfer_shares, In<T> right_shares, In<T> right_price)
{
    if (auto error = check_lengths(r, price, dividend, transfer_shares, right_shares, right_price))
        return error;
    if (r.empty()) return ok;
    return run_equal_series_in_range(
        ctx,
        [&](Out<T> rs, In<T> ps, In<T> ds, In<T> ts, In<T> rights, In<T> qs, std::size_t s,
            std::size_t e) { kernel(rs, Actions<T>{ps, ds, ts, rights, qs}, s, e); },
        r, price, dividend, transfer_shares, right_shares, right_price);
}

}  // namespace

template <class T>
Status ta_fw_split(const Context& ctx, Out<T> r, In<T> price, In<T> dividend, In<T> transfer_shares,
                   In<T> right_shares, In<T> right_price)
{
    return adjustment_entry(ctx, forward_adjust<T>, r, price, dividend, transfer_shares,
                            right_shares, right_price);
}

template <class T>
Status ta_bw_split(const Context& ctx, Out<T> r, In<T> price, In<T> dividend, In<T> transfer_shares,
                   In<T> right_shares, In<T> right_price)
{
    return adjustment_entry(ctx, backward_adjust<T>, r, price, dividend, transfer_shares,
                            right_shares, right_price);
}

template <class T>
Status ta_fw_split_factor(const Context& ctx, Out<T> r, In<T> price, In<T> dividend,
                          In<T> transfer_shares, In<T> right_shares, In<T> right_price)
{
    return adjustment_entry(ctx, forward_factor<T>, r, price, dividend, transfer_shares,
                            right_shares, right_price);
}

template <class T>
Status ta_bw_split_factor(const Context& ctx, Out<T> r, In<T> price, In<T> dividend,
                          In<T> transfer_shares, In<T> right_shares, In<T> right_price)
{
    return adjustment_entry(ctx, backward_factor<T>, r, price, dividend, transfer_shares,
                            right_shares, right_price);
}

template Status ta_fw_split<double>(const Context&, Out<double>, In<double>, In<double>, In<double>,
                                    In<double>, In<double>);
template Status ta_bw_split<double>(const Context&, Out<double>, In<double>, In<double>, In<double>,
                                    In<double>, In<double>);
template Status ta_fw_split_factor<double>(const Context&, Out<double>, In<double>, In<double>,
                                           In<double>, In<double>, In<double>);
template Status ta_bw_split_factor<double>(const Context&, Out<double>, In<double>, In<double>,
                                           In<double>, In<double>, In<double>);
template Status ta_fw_split<float>(const Context&, Out<float>, In<float>, In<float>, In<float>,
                                   In<float>, In<float>);
template Status ta_bw_split<float>(const Context&, Out<float>, In<float>, In<float>, In<float>,
                                   In<float>, In<float>);
template Status ta_fw_split_factor<float>(const Context&, Out<float>, In<float>, In<float>,
                                          In<float>, In<float>, In<float>);
template Status ta_bw_split_factor<float>(const Context&, Out<float>, In<float>, In<float>,
                                          In<float>, In<float>, In<float>);

}  // namespace algo
