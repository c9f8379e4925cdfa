#pragma once
// The deleter that gives a C handle one owner: std::unique_ptr<T, CFree<T_free>>
// releases the handle with its library's own free function.

template <auto Free>
struct CFree {
    template <typename T>
    void operator()(T* pointer) const noexcept {
        Free(pointer);
    }
};
