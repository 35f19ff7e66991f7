#pragma once

// One small result type for the whole launcher: either a value or one error text.
//
// Every failure in this program is a single human-readable English text that is passed on
// unchanged to the page, the exit status or the standard error stream, so there are no error
// codes and no error hierarchy. (std::expected would do, but g++ 12 only has it under
// -std=c++23 and clang cannot compile it against this libstdc++.)

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qb {

// The failure side of a Result. Construct it explicitly so that a plain string is never
// mistaken for a successful text value.
struct Error {
    std::string text;
};

inline Error fail(std::string text) { return Error {std::move(text)}; }

template<typename T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() &
    {
        assert(ok());
        return std::get<0>(m_state);
    }
    const T& value() const&
    {
        assert(ok());
        return std::get<0>(m_state);
    }
    T&& value() &&
    {
        assert(ok());
        return std::get<0>(std::move(m_state));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const
    {
        assert(!ok());
        return std::get<1>(m_state).text;
    }
    // Moves the failure out, for handing it on: `return result.take_error();`
    Error take_error()
    {
        assert(!ok());
        return std::move(std::get<1>(m_state));
    }

private:
    std::variant<T, Error> m_state;
};

template<>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(Error error)
        : m_error(std::move(error.text))
        , m_failed(true)
    {
    }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const
    {
        assert(m_failed);
        return m_error;
    }
    Error take_error()
    {
        assert(m_failed);
        return Error {std::move(m_error)};
    }

private:
    std::string m_error;
    bool m_failed = false;
};

} // namespace qb

// Hands a failure of `expr` up to the caller, otherwise yields nothing.
#define QB_TRY_VOID(expr)                                                                          \
    do {                                                                                           \
        auto qb_try_result_ = (expr);                                                              \
        if (!qb_try_result_.ok())                                                                  \
            return qb_try_result_.take_error();                                                    \
    } while (false)
