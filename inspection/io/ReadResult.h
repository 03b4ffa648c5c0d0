#pragma once

#include <optional>
#include <utility>

#include "inspection/io/CheckedReader.h"

namespace tarsik {

// What a table reader answers, one shape for every reader: the table, or none when the image has
// no such table or the file does not hold it, and beside it the notes of what was cut short or
// malformed. A table that is not there may still have notes (its directory lies outside the file).
template <typename T>
struct TRead {
    std::optional<T> Value;
    TParseNotes Notes;

    TRead() = default;
    TRead(T value, TParseNotes notes = {}) : Value(std::move(value)), Notes(std::move(notes)) {}
    TRead(std::nullopt_t, TParseNotes notes = {}) : Notes(std::move(notes)) {}

    bool has_value() const { return Value.has_value(); }
    explicit operator bool() const { return Value.has_value(); }
    const T& operator*() const { return *Value; }
    T& operator*() { return *Value; }
    const T* operator->() const { return &*Value; }
    T* operator->() { return &*Value; }

    // The table, or an empty one where there is none: for the tables shown as lists, where "none"
    // and "empty" read alike.
    const T& ValueOrEmpty() const {
        static const T empty{};
        return Value ? *Value : empty;
    }
};

}  // namespace tarsik
