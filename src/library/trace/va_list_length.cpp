// An upper estimate of a formatted text's length, used to size buffers before
// formatting. Every argument is consumed with its real type, so that the
// estimate stays in step with the format.

#include <cstring>

#include "library/trace/trace.h"

namespace {

// Walks a printf format once and adds an estimate for each conversion to the length of the format
// itself. The arguments come from a copy of the caller's list, and one read with the wrong type
// would put the later ones out of step. That is why the length modifiers are tracked as a Width
// and skip_integer reads by it, although integers add the same amount at every size.
enum class Width { Int, Long, LongLong, Size, IntMax, PtrDiff, LongDouble };

constexpr int kNumberEstimate = 20;
constexpr int kCharEstimate = 5;
constexpr int kPointerEstimate = 10;
constexpr int kNullStringEstimate = 6;  // "(null)"

// Takes the list by pointer so that the caller's position moves on with it; after passing a
// va_list by value the caller could not go on reading from its own.
void skip_integer(va_list *arguments, Width width) {
    switch (width) {
        case Width::Long: (void)va_arg(*arguments, long); break;
        case Width::LongLong: (void)va_arg(*arguments, long long); break;
        case Width::Size: (void)va_arg(*arguments, size_t); break;
        case Width::IntMax: (void)va_arg(*arguments, long long); break;
        case Width::PtrDiff: (void)va_arg(*arguments, ptrdiff_t); break;
        default: (void)va_arg(*arguments, int); break;
    }
}

}  // namespace

extern "C" int va_list_length(const char *format, va_list arguments) {
    if (format == nullptr) return 0;
    va_list list;
    // Walking a copy leaves the caller's list at its start, so the same arguments can still be
    // formatted afterwards.
    va_copy(list, arguments);
    // The conversion's own characters stay counted: "id=%d" gives 5 + 20 = 25.
    long length = static_cast<long>(std::strlen(format));
    for (const char *p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) ++p;
        if (*p == '*') {
            (void)va_arg(list, int);
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') ++p;
        }
        bool star_precision = false;
        int precision = -1;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                // The star's int stands before the value in the list, so it has to be taken here,
                // whatever the conversion turns out to be.
                precision = va_arg(list, int);
                star_precision = true;
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') ++p;
            }
        }
        Width width = Width::Int;
        // "ll" passes through Long to LongLong. "h" needs no width of its own, because char and
        // short reach a variadic function as int.
        for (;; ++p) {
            if (*p == 'h') continue;
            if (*p == 'l') { width = width == Width::Long ? Width::LongLong : Width::Long; continue; }
            if (*p == 'q') { width = Width::LongLong; continue; }
            if (*p == 'z') { width = Width::Size; continue; }
            if (*p == 'j') { width = Width::IntMax; continue; }
            if (*p == 't') { width = Width::PtrDiff; continue; }
            if (*p == 'L') { width = Width::LongDouble; continue; }
            break;
        }
        switch (*p) {
            case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
                skip_integer(&list, width);
                length += kNumberEstimate;
                break;
            case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
                if (width == Width::LongDouble)
                    (void)va_arg(list, long double);
                else
                    (void)va_arg(list, double);
                length += kNumberEstimate;
                break;
            case 'c':
                (void)va_arg(list, int);
                length += kCharEstimate;
                break;
            case 'p':
                (void)va_arg(list, void *);
                length += kPointerEstimate;
                break;
            // Prints nothing, but its pointer must still be consumed to keep the list in step.
            case 'n':
                (void)va_arg(list, void *);
                break;
            case 's': {
                const char *text = va_arg(list, const char *);
                // With a star precision the text is not measured and so needs no NUL: "%.*s" with
                // 3 gives 4 + 3 = 7. A negative precision counts as none in printf, so the text is
                // measured then.
                if (star_precision && precision >= 0)
                    length += precision;
                else
                    length += text == nullptr ? kNullStringEstimate : static_cast<long>(std::strlen(text));
                break;
            }
            case '\0':
                // The outer loop's ++p then lands on the NUL again and ends, instead of stepping
                // past it.
                --p;  // a lone "%" at the end
                break;
            default:
                break;
        }
    }
    va_end(list);
    return static_cast<int>(length);
}
