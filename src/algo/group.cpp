// Category-group statistics: each series compared, at each time index, only with the series of
// the same category (rank and z-score within the category), and neutralize, which takes each
// category's mean out of the values and ranks what is left across all series.
//
// A cross-section's members are the series whose category and value are both numbers; the
// others get NaN. Categories are plain values compared for equality (-0 and +0 are one). Each
// time index sorts its members once by category (group_rank: by category, then value), stably,
// so a category is a run of the sorted members in series order (in value order for the rank).

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "algo/algo.hpp"
#include "algo/cross_section.hpp"
#include "algo/frames.hpp"
#include "algo/ordered_float.hpp"

namespace algo {

namespace {

template <class T>
struct Member {
    OrderedFloat<T> category;
    T value;
    std::uint32_t series;
    std::uint32_t id;  // the category's number at this time index, in order of first sight
};

template <class T>
bool same_category(const Member<T>& a, const Member<T>& b)
{
    return a.category == b.category;
}

// The stable sort of a time index's members by category, as a counting sort: a hash table
// numbers the distinct categories as they come, the distinct ones are sorted, and the members
// are dealt out in their order to their category's place. Equal categories thus keep the
// members' order, as the stable sort does, at a hash look-up and two passes per member.
template <class T>
class CategorySort {
    using Key = typename OrderedFloat<T>::Key;
    struct Slot {
        Key key;
        std::uint32_t stamp;  // the slot is taken at this time index only if stamp == stamp_
        std::uint32_t id;
    };
    struct Distinct {
        Key key;
        std::uint32_t id;
    };

public:
    static std::size_t table_size(std::size_t groups) { return std::bit_ceil(2 * groups); }
    static std::size_t bytes_for(std::size_t groups)
    {
        return BlockScratch::bytes_for<Slot>(table_size(groups)) +
               BlockScratch::bytes_for<Distinct>(groups) +
               BlockScratch::bytes_for<std::uint32_t>(groups);
    }

    CategorySort(std::size_t groups, BlockScratch& block)
        : table_(block.take<Slot>(table_size(groups))),
          distinct_(block.take<Distinct>(groups)),
          places_(block.take<std::uint32_t>(groups)),
          mask_(table_size(groups) - 1),
          shift_(64 - std::countr_zero(table_size(groups)))
    {
        std::fill(table_, table_ + table_size(groups), Slot{0, 0, 0});
    }

    // The members[0, count) sorted by category, stably: members itself, or spare, which holds
    // count members.
    Member<T>* operator()(Member<T>* members, Member<T>* spare, std::size_t count)
    {
        number(members, count);
        return deal(members, spare, count);
    }

    // Numbers the categories of members[0, count) (their id) and counts each one's members.
    void number(Member<T>* members, std::size_t count)
    {
        ++stamp_;
        ids_ = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const Key key = members[i].category.key;
            Slot* slot = find(key);
            if (slot->stamp != stamp_) {
                *slot = {key, stamp_, ids_};
                distinct_[ids_] = {key, ids_};
                places_[ids_] = 0;
                ++ids_;
            }
            members[i].id = slot->id;
            ++places_[slot->id];
        }
    }

    // After number(): items[0, count), one per member in any order, each with its member's
    // id, sorted by category, keeping their order within one: items itself, or spare.
    template <class Item>
    Item* deal(Item* items, Item* spare, std::size_t count)
    {
        if (ids_ == 1) return items;
        std::sort(distinct_, distinct_ + ids_,
                  [](const Distinct& a, const Distinct& b) { return a.key < b.key; });
        std::uint32_t place = 0;
        for (std::uint32_t d = 0; d < ids_; ++d)
            place += std::exchange(places_[distinct_[d].id], place);
        for (std::size_t i = 0; i < count; ++i) spare[places_[items[i].id]++] = items[i];
        return spare;
    }

private:
    // The slot of key: its own, or the free one where it goes. Fibonacci hashing: the
    // multiplier spreads keys that differ in any bits over the top bits, which pick the slot.
    Slot* find(Key key)
    {
        std::size_t at = static_cast<std::size_t>(
            (static_cast<std::uint64_t>(key) * 0x9e3779b97f4a7c15ull) >> shift_);
        while (table_[at].stamp == stamp_ && table_[at].key != key) at = (at + 1) & mask_;
        return &table_[at];
    }

    Slot* table_;
    Distinct* distinct_;
    std::uint32_t* places_;  // per category number: its count, then its first place
    std::size_t mask_;
    int shift_;
    std::uint32_t stamp_ = 0;
    std::uint32_t ids_ = 0;  // the categories numbered at this time index
};

// Runs the pass over every time index of the panel. Per block, make_section(scratch), which may
// take section_bytes of the block's scratch, returns section(cells, members, count, spare,
// sort_by_category): the `count` members of the time index in series order, `spare` room for
// as many, cells the time index's result positions, all NaN, and the stable category sort.
template <class T, class MakeSection>
void group_cross_sections(Out<T> r, In<T> category, In<T> input, std::size_t groups,
                          std::size_t section_bytes, MakeSection&& make_section)
{
    const std::size_t bytes = BlockScratch::bytes_for<Member<T>>(2 * groups) +
                              CategorySort<T>::bytes_for(groups) + section_bytes;
    for_each_cross_section(
        r, input, groups, bytes,
        [&](BlockScratch& block) {
            Member<T>* const members = block.take<Member<T>>(2 * groups);
            return [&, members, by_category = CategorySort<T>(groups, block),
                    section = make_section(block)](T* cells, const T* categories) mutable {
                std::size_t count = 0;
                for (std::size_t k = 0; k < groups; ++k) {
                    const T c = categories[k];
                    const T x = cells[k];
                    if (is_valid(c) && is_valid(x))
                        members[count++] = {OrderedFloat<T>(c), x, static_cast<std::uint32_t>(k),
                                            0};
                }
                std::fill(cells, cells + groups, nan_v<T>);
                if (count != 0) section(cells, members, count, members + groups, by_category);
            };
        },
        category);
}

// A member for the rank: its value as the sort key, and its category's number.
template <class T>
struct Valued {
    OrderedFloat<T> value;
    std::uint32_t series;
    std::uint32_t id;
};

// Within each category of D members: 0.5 for a single member; else each tie run of values
// over the category's sorted positions p .. q gets its mean 1-based rank over D. The members
// are sorted by value, then dealt out to their categories, which keeps them in value order.
template <class T>
auto rank_section(std::size_t groups, BlockScratch& block)
{
    Valued<T>* const valued = block.take<Valued<T>>(2 * groups);
    return [groups, valued](T* cells, Member<T>* members, std::size_t count, Member<T>*,
                            CategorySort<T>& by_category) {
        by_category.number(members, count);
        for (std::size_t i = 0; i < count; ++i)
            valued[i] = {OrderedFloat<T>(members[i].value), members[i].series, members[i].id};
        stable_sort_by_key(valued, valued + groups, count,
                           [](const Valued<T>& v) { return v.value; });
        const Valued<T>* sorted = by_category.deal(valued, valued + groups, count);
        for_each_run(
            sorted, 0, count, [](const Valued<T>& a, const Valued<T>& b) { return a.id == b.id; },
            [&](std::size_t begin, std::size_t end) {
                if (begin == end) {
                    cells[sorted[begin].series] = T(0.5);
                    return;
                }
                const T size = static_cast<T>(end - begin + 1);
                for_each_run(
                    sorted, begin, end + 1,
                    [](const Valued<T>& a, const Valued<T>& b) { return a.value == b.value; },
                    [&](std::size_t first, std::size_t last) {
                        const T rank =
                            static_cast<T>(first - begin + last - begin + 2) * T(0.5) / size;
                        for (std::size_t u = first; u <= last; ++u) cells[sorted[u].series] = rank;
                    });
            });
    };
}

// Within each category of h >= 2 members, in series order: S and Q, the sum and the sum of
// squares, v = (Q - S·S/h) / (h - 1), then (x - S/h) / √v. A single member keeps NaN.
//
// When every member holds one finite value there is no spread, and each gets 0. The formula
// alone does not promise that: for values such as 1000.1 the rounding of Q - S·S/h leaves a v
// far above epsilon in magnitude, negative (NaN from the root) or positive (a mean a bit off x
// over a tiny deviation). Any other category keeps the formula exactly, including the 0 for a
// |v| below epsilon and the NaN of a negative v among unequal or infinite values.
//
// Precise: the sums are taken of the members' deviations from their plain mean, found first, so
// that values far from zero keep the digits of their spread; the rest is the same.
template <class T, bool Precise>
void zscore_within_categories(T* cells, Member<T>* members, std::size_t count, Member<T>* spare,
                              CategorySort<T>& sort_by_category)
{
    members = sort_by_category(members, spare, count);
    for_each_run(members, 0, count, same_category<T>, [&](std::size_t begin, std::size_t end) {
        if (begin == end) return;
        const T first = members[begin].value;
        T centre = 0;
        if constexpr (Precise) {
            for (std::size_t u = begin; u <= end; ++u) centre = centre + members[u].value;
            centre = centre / static_cast<T>(end - begin + 1);
            if (!std::isfinite(centre)) centre = 0;
        }
        auto deviation_of = [&](T x) {
            if constexpr (Precise) return x - centre;
            return x;
        };
        T sum = 0;
        T squares = 0;
        bool one_value = true;
        for (std::size_t u = begin; u <= end; ++u) {
            one_value = one_value && members[u].value == first;
            const T x = deviation_of(members[u].value);
            sum = sum + x;
            squares = squares + x * x;
        }
        const T h = static_cast<T>(end - begin + 1);
        const T variance = (squares - sum * sum / h) / (h - T(1));
        if (std::abs(variance) < std::numeric_limits<T>::epsilon() ||
            (one_value && std::isfinite(first))) {
            for (std::size_t u = begin; u <= end; ++u) cells[members[u].series] = T(0);
            return;
        }
        const T mean = sum / h;
        const T deviation = std::sqrt(variance);
        for (std::size_t u = begin; u <= end; ++u)
            cells[members[u].series] = (deviation_of(members[u].value) - mean) / deviation;
    });
}

// The residual of each member from its category's mean (the values summed in series order; 0
// for a category of one), then the residuals of all M members ranked: a tie run over sorted
// positions f .. l gets its mean 0-based position over M - 1, a single member 0.5.
//
// A category holding an infinite value has an infinite or NaN mean, and so NaN or infinite
// residuals. They are ranked in the ranking order of the cross-sectional rank: every NaN below
// every number, each NaN a run of its own, the NaNs in the order of the residual list
// (categories ascending, series order within one); infinities are the ends of the numbers, and
// equal infinities tie.
template <class T>
auto neutralize_section(std::size_t groups, BlockScratch& block)
{
    Ranked<T>* const residuals = block.take<Ranked<T>>(2 * groups);
    return [groups, residuals](T* cells, Member<T>* members, std::size_t count, Member<T>* spare,
                               CategorySort<T>& sort_by_category) {
        members = sort_by_category(members, spare, count);
        for_each_run(members, 0, count, same_category<T>, [&](std::size_t begin, std::size_t end) {
            if (begin == end) {
                residuals[begin] = {OrderedFloat<T>(T(0)), members[begin].series};
                return;
            }
            T sum = 0;
            for (std::size_t u = begin; u <= end; ++u) sum = sum + members[u].value;
            const T mean = sum / static_cast<T>(end - begin + 1);
            for (std::size_t u = begin; u <= end; ++u)
                residuals[u] = {OrderedFloat<T>(members[u].value - mean), members[u].series};
        });
        if (count == 1) {
            cells[members[0].series] = T(0.5);
            return;
        }
        stable_sort_by_key(residuals, residuals + groups, count,
                           [](const Ranked<T>& a) { return a.key; });
        const T top = static_cast<T>(count - 1);
        for_each_run(
            residuals, 0, count,
            [](const Ranked<T>& a, const Ranked<T>& b) {
                return a.key == b.key && !a.key.is_nan();
            },
            [&](std::size_t first, std::size_t last) {
                const T rank = (static_cast<T>(first + last + 2) * T(0.5) - T(1)) / top;
                for (std::size_t u = first; u <= last; ++u) cells[residuals[u].series] = rank;
            });
    };
}

// neutralize with one series: 0.5 for every position whose category and value are numbers,
// from 0 up to the context's end (its start is not applied). Positions from the end on are set
// to NaN, so that this path, like every other, writes the whole result.
template <class T>
void neutralize_one_series(const Context& ctx, Out<T> r, In<T> category, In<T> input)
{
    const std::size_t end = ctx.end(r.size());
    for (std::size_t i = 0; i < end; ++i)
        r[i] = is_valid(category[i]) && is_valid(input[i]) ? T(0.5) : nan_v<T>;
    std::fill(r.begin() + static_cast<std::ptrdiff_t>(end), r.end(), nan_v<T>);
}

}  // namespace

template <class T>
Status ta_group_rank(const Context& ctx, Out<T> r, In<T> category, In<T> input)
{
    return run_panel(
        ctx,
        [&](std::size_t groups, std::size_t) {
            group_cross_sections(
                r, category, input, groups, BlockScratch::bytes_for<Valued<T>>(2 * groups),
                [&](BlockScratch& block) { return rank_section<T>(groups, block); });
        },
        r, category, input);
}

template <class T>
Status ta_group_zscore(const Context& ctx, Out<T> r, In<T> category, In<T> input)
{
    return run_panel(
        ctx,
        [&](std::size_t groups, std::size_t) {
            group_cross_sections(r, category, input, groups, 0, [&](BlockScratch&) {
                return ctx.precise() ? zscore_within_categories<T, true>
                                     : zscore_within_categories<T, false>;
            });
        },
        r, category, input);
}

template <class T>
Status ta_neutralize(const Context& ctx, Out<T> r, In<T> category, In<T> input)
{
    return run_panel(
        ctx,
        [&](std::size_t groups, std::size_t) {
            if (groups == 1) {
                neutralize_one_series(ctx, r, category, input);
                return;
            }
            group_cross_sections(
                r, category, input, groups, BlockScratch::bytes_for<Ranked<T>>(2 * groups),
                [&](BlockScratch& block) { return neutralize_section<T>(groups, block); });
        },
        r, category, input);
}

template Status ta_group_rank<double>(const Context&, Out<double>, In<double>, In<double>);
template Status ta_group_rank<float>(const Context&, Out<float>, In<float>, In<float>);
template Status ta_group_zscore<double>(const Context&, Out<double>, In<double>, In<double>);
template Status ta_group_zscore<float>(const Context&, Out<float>, In<float>, In<float>);
template Status ta_neutralize<double>(const Context&, Out<double>, In<double>, In<double>);
template Status ta_neutralize<float>(const Context&, Out<float>, In<float>, In<float>);

}  // namespace algo
