#pragma once
// Character searches in UTF-16 text, inline: on the short lines and paragraphs of a reply the
// library's general string search costs more to call than the search itself.

#include <QtGlobal>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace charscan {

#if defined(__SSE2__)
// Sixteen characters narrowed to one byte each. Packing saturates 0x100–0x7FFF to 0xFF and
// 0x8000–0xFFFF to 0, so a byte equals an ASCII character other than NUL exactly where the
// character does.
inline __m128i narrow16(const char16_t *s)
{
    return _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 8)));
}
#endif

// Position of the first character in s[from, size) that `one` accepts, or size. `sixteen` gives
// the same answer for sixteen characters at once, narrowed by narrow16(), as a byte mask; it is
// used only where the searched characters are ASCII other than NUL.
template <class Sixteen, class One>
inline qsizetype findFirst(const char16_t *s, qsizetype from, qsizetype size, Sixteen sixteen, One one)
{
    qsizetype i = from;
#if defined(__SSE2__)
    for (; i + 16 <= size; i += 16) {
        if (const unsigned mask = unsigned(_mm_movemask_epi8(sixteen(narrow16(s + i)))))
            return i + qsizetype(__builtin_ctz(mask));
    }
    if (i < size && size >= 16) {
        // The last sixteen, overlapping what was searched already (or what comes before `from`).
        const qsizetype base = size - 16;
        const unsigned mask = unsigned(_mm_movemask_epi8(sixteen(narrow16(s + base)))) >> (i - base);
        return mask ? i + qsizetype(__builtin_ctz(mask)) : size;
    }
#else
    Q_UNUSED(sixteen);
#endif
    for (; i < size; ++i) {
        if (one(s[i]))
            return i;
    }
    return size;
}

// Position of the first `a` or `b` in s[from, size), or size. Both are ASCII other than NUL.
inline qsizetype findEither(const char16_t *s, qsizetype from, qsizetype size, char16_t a, char16_t b)
{
    Q_ASSERT(a > 0 && a < 0x80 && b > 0 && b < 0x80);
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(char(a));
    const __m128i vb = _mm_set1_epi8(char(b));
    const auto sixteen = [va, vb](__m128i v) { return _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)); };
#else
    const auto sixteen = [] {};
#endif
    return findFirst(s, from, size, sixteen, [a, b](char16_t c) { return c == a || c == b; });
}

// Position of the first `c` in s[from, size), or size. `c` is ASCII other than NUL.
inline qsizetype find(const char16_t *s, qsizetype from, qsizetype size, char16_t c)
{
    Q_ASSERT(c > 0 && c < 0x80);
#if defined(__SSE2__)
    const __m128i vc = _mm_set1_epi8(char(c));
    const auto sixteen = [vc](__m128i v) { return _mm_cmpeq_epi8(v, vc); };
#else
    const auto sixteen = [] {};
#endif
    return findFirst(s, from, size, sixteen, [c](char16_t x) { return x == c; });
}

} // namespace charscan
