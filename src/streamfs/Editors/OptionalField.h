// A member that most entries of a tree leave empty: the size of a pointer until it is first given
// a value that is not empty. An absent value reads as an empty one.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace StreamFS {

template <class T> class OptionalField
{
public:
    OptionalField() = default;
    OptionalField(const OptionalField&) = delete;
    OptionalField& operator=(const OptionalField&) = delete;

    const T& get() const { return value ? *value : Empty(); }
    operator const T&() const { return get(); }
    // The value to change in place, made when absent.
    T& edit()
    {
        if (!value)
            value = std::make_unique<T>();
        return *value;
    }
    // An empty value frees what an earlier one held.
    OptionalField& operator=(T replacement)
    {
        if (replacement.empty())
            value.reset();
        else if (value)
            *value = std::move(replacement);
        else
            value = std::make_unique<T>(std::move(replacement));
        return *this;
    }
    bool empty() const { return !value || value->empty(); }
    size_t size() const { return value ? value->size() : 0; }
    void clear() { value.reset(); }
    auto begin() const { return get().begin(); }
    auto end() const { return get().end(); }
    decltype(auto) operator[](size_t index) const { return get()[index]; }
    decltype(auto) front() const { return get().front(); }
    friend bool operator==(const OptionalField& a, const T& b) { return a.get() == b; }

private:
    static const T& Empty()
    {
        static const T empty;
        return empty;
    }

    std::unique_ptr<T> value;
};

} // namespace StreamFS
