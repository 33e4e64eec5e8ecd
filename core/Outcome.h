// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>
#include <utility>

// What an operation that may fail gives back: its value, or why there is none (the words for
// the user, or a reason that says more, such as who holds a disk).
template <typename T, typename Why = QString> class [[nodiscard]] Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}
    static Outcome failure(Why why)
    {
        Outcome o;
        o.why_ = std::move(why);
        return o;
    }

    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // Why there is no value; empty when there is one.
    const Why& why() const { return why_; }
    // The value, taken out, for a caller that keeps it apart from the reason.
    std::optional<T> take() && { return std::move(value_); }

private:
    Outcome() = default;
    std::optional<T> value_;
    Why why_{};
};

// An operation that gives back nothing but whether it was done.
template <typename Why> class [[nodiscard]] Outcome<void, Why> {
public:
    static Outcome done() { return Outcome(); }
    static Outcome failure(Why why)
    {
        Outcome o;
        o.failed_ = true;
        o.why_ = std::move(why);
        return o;
    }
    explicit operator bool() const { return !failed_; }
    const Why& why() const { return why_; }

private:
    Outcome() = default;
    bool failed_ = false;
    Why why_{};
};
