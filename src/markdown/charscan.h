#pragma once
// Character searches in UTF-16 text, inline: on the short lines and paragraphs of a reply the
// library's general string search costs more to call than the search itself.

#include <QtGlobal>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace charscan {

// Position of the first `a` or `b` in s[from, size), or size.
inline qsizetype findEither(const char16_t *s, qsizetype from, qsizetype size, char16_t a, char16_t b)
{
    qsizetype i = from;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi16(short(a));
    const __m128i vb = _mm_set1_epi16(short(b));
    for (; i + 8 <= size; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb)));
        if (mask)
            return i + qsizetype(__builtin_ctz(unsigned(mask)) >> 1);
    }
#endif
    for (; i < size; ++i) {
        if (s[i] == a || s[i] == b)
            return i;
    }
    return size;
}

// Position of the first `c` in s[from, size), or size.
inline qsizetype find(const char16_t *s, qsizetype from, qsizetype size, char16_t c)
{
    return findEither(s, from, size, c, c);
}

} // namespace charscan
