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

inline Error fail(std::string text)
{
    return Error {std::move(text)};
}

// `Result<void>` is the same class with nothing stored on success, so both kinds behave alike
// in every respect but the accessors of the value, which only a value-carrying result has.
template<typename T> class [[nodiscard]] Result {
    static constexpr bool k_has_value = !std::is_void_v<T>;
    using Stored = std::conditional_t<k_has_value, T, std::monostate>;
    using Reference = std::add_lvalue_reference_t<T>;
    using ConstReference = std::add_lvalue_reference_t<std::add_const_t<T>>;

public:
    using value_type = T;

    Result()
        requires(!k_has_value)
        : m_state(std::in_place_index<0>)
    {
    }
    Result(Stored value)
        requires k_has_value
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    Reference value() &
            requires k_has_value
    {
        assert(ok());
        return std::get<0>(m_state);
    }
    ConstReference value() const&
        requires k_has_value
    {
        assert(ok());
        return std::get<0>(m_state);
    }
    Stored&& value() &&
            requires k_has_value
    {
        assert(ok());
        return std::get<0>(std::move(m_state));
    }
    std::add_pointer_t<T> operator->()
        requires k_has_value
    {
        return &value();
    }
    std::add_pointer_t<std::add_const_t<T>> operator->() const
        requires k_has_value
    {
        return &value();
    }
    Reference operator*() &
            requires k_has_value
    {
        return value();
    }
    ConstReference operator*() const&
        requires k_has_value
    {
        return value();
    }

    // Moves the value out; yields nothing for a result without one. This is what QB_TRY hands
    // on when the result holds no failure.
    T release_value()
    {
        assert(ok());
        if constexpr (k_has_value)
            return std::move(*std::get_if<0>(&m_state));
    }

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
    std::variant<Stored, Error> m_state;
};

} // namespace qb

// Evaluates `expr`, a Result. A failure is handed up to the caller at once; otherwise the whole
// expression yields the result's value (nothing for a Result<void>), so that
// `auto text = QB_TRY(read_text(path));` and `QB_TRY(remove(path));` both read as one step.
// A statement expression is a GNU extension that g++ and clang share; `__extension__` keeps
// -Wpedantic quiet about it. Do not nest one QB_TRY inside another's argument.
#define QB_TRY(expr)                                                                               \
    __extension__({                                                                                \
        auto qb_try_result_ = (expr);                                                              \
        if (!qb_try_result_.ok())                                                                  \
            return qb_try_result_.take_error();                                                    \
        qb_try_result_.release_value();                                                            \
    })
