#pragma once

// The binding patterns: the messages and list rules a computing function's arguments are held
// to. A row (table.hpp) names its pattern; the dispatch machine applies it.

namespace binding {

// What a non-contiguous view is told, for the result and for the other arrays.
struct ContiguityMessages {
    const char* result;
    const char* input;
};

inline constexpr ContiguityMessages slice_messages{"failed to get mutable slice",
                                                   "failed to get slice"};
inline constexpr ContiguityMessages invalid_input_messages{"invalid input", "invalid input"};

struct Pattern {
    const char* no_form;                 // the arrays fit no form
    const char* list_no_form = nullptr;  // the list elements fit no form; nullptr: no list form
    ContiguityMessages form64 = slice_messages;
    ContiguityMessages form32 = slice_messages;
    ContiguityMessages list_pair = slice_messages;
    bool list_as_one_series = false;  // each list element is computed as a single series
    bool list_in_order = false;       // list positions run one after another; first failure stops
    // The boolean lists are converted after the float ones, and an element of them that is not
    // a boolean array raises a TypeError naming the argument instead of the list message.
    bool conditions_last = false;
};

inline constexpr Pattern one_input{.no_form = "invalid input",
                                   .list_no_form = "invalid input",
                                   .form32 = invalid_input_messages,
                                   .list_pair = invalid_input_messages,
                                   .list_as_one_series = true};
inline constexpr Pattern two_input{.no_form = "invalid input",
                                   .list_no_form = "invalid input list"};
inline constexpr Pattern period_array{.no_form = "invalid input (expected float, float, int)",
                                      .list_no_form = "invalid input list"};
inline constexpr Pattern period_array_bool{.no_form = "invalid input (expected float, bool, int)",
                                           .list_no_form = "invalid input list"};
inline constexpr Pattern boolean{.no_form = "invalid input (expected bool, bool)",
                                 .list_no_form = "invalid input list (expected bool, bool)",
                                 .list_pair = invalid_input_messages,
                                 .list_as_one_series = true};
// Single-form patterns: no list form.
inline constexpr Pattern crossing{.no_form = "invalid input (expected bool, float, float)"};
inline constexpr Pattern conditional{.no_form = "invalid input (expected float, float, bool)"};
inline constexpr Pattern single_form{.no_form = "invalid input"};
inline constexpr Pattern selection{
    .no_form = "invalid input (expected float, bool, float, float)",
    .list_no_form = "invalid list input (expected float, bool, float, float)",
    .list_in_order = true,
    .conditions_last = true};

}  // namespace binding
