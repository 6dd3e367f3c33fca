// The return of a trade entered at the open `delay` bars ahead and left at the close
// `periods` - 1 bars after that: a label that looks forward in time.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "algo/algo.hpp"
#include "algo/frames.hpp"
#include "algo/stream_store.hpp"

namespace algo {

namespace {

// One past the last position whose exit bar, delay + periods - 1 bars on, lies before e; s when
// there is none. The distance is never formed where it would pass e, so huge parameters cannot
// wrap around into the series.
inline std::size_t last_entry_end(std::uint64_t delay, std::uint64_t periods, std::size_t s,
                                  std::size_t e)
{
    if (periods == 0 || delay >= e || periods - 1 >= e - delay) return s;
    const std::size_t exit_distance = delay + (periods - 1);  // below e here
    return std::max(s, e - exit_distance);
}

template <class T>
void future_return(Out<T> r, In<T> open, In<T> close, In<T> is_calc, std::uint64_t delay,
                   std::uint64_t periods, std::size_t s, std::size_t e, bool stream)
{
    const std::size_t end = last_entry_end(delay, periods, s, e);
    if (end > s) {
        const T* entry = open.data() + delay;
        const T* wanted = is_calc.data() + delay;
        const T* exit = close.data() + (delay + (periods - 1));
        write_each(r.data(), s, end, stream, [&](std::size_t i) {
            const T o = entry[i], c = exit[i], w = wanted[i];
            // Computed everywhere, so there is no branch; NaN where the open or close is.
            const T ret = (c - o) / o;
            const bool has_value = (w != 0) && is_valid(w) && (o != 0) && is_valid(ret);
            return has_value ? ret : nan_v<T>;
        });
    }
    std::fill(r.begin() + end, r.begin() + e, nan_v<T>);
}

}  // namespace

template <class T>
Status ta_fret(const Context& ctx, Out<T> r, In<T> open, In<T> close, In<T> is_calc,
               std::uint64_t delay, std::uint64_t periods)
{
    const bool stream = streams<T>(r.size());
    return run_equal_series_in_range(
        ctx,
        [&](Out<T> rs, In<T> os, In<T> cs, In<T> ws, std::size_t s, std::size_t e) {
            future_return(rs, os, cs, ws, delay, periods, s, e, stream);
        },
        r, open, close, is_calc);
}

template Status ta_fret<double>(const Context&, Out<double>, In<double>, In<double>, In<double>,
                                std::uint64_t, std::uint64_t);
template Status ta_fret<float>(const Context&, Out<float>, In<float>, In<float>, In<float>,
                               std::uint64_t, std::uint64_t);

}  // namespace algo
