#pragma once
// Many short strings cut from one allocation. Each is an ordinary QString whose data is a slice of
// the block, followed by the terminator a QString keeps, and holds a reference to the block: the
// block goes when its last string does. A slice is a state Qt 6 strings know (a prepend leaves
// one); changing such a string detaches it, or, once it is the block's only owner, writes over
// characters no other string holds any more.
//
// A parse that returns many strings spends most of its time allocating them one by one; this
// makes it one allocation, and the references are counted in at once rather than one atomic
// increment per string.

#include <QString>
#include <QStringView>

#include <algorithm>
#include <limits>

class StringBlock {
public:
    // Room for `strings` strings, at least one, of `chars` characters in all.
    StringBlock(qsizetype chars, qsizetype strings) : m_left(strings)
    {
        // A string's references are counted in an int, as every QString's are.
        Q_ASSERT(strings > 0 && strings < std::numeric_limits<int>::max());
        const auto [header, data] = Data::allocate(chars + strings);
        Q_CHECK_PTR(header);
        m_header = header;
        m_at = data;
        // Nobody else can see the block yet: one reference for each string to come.
        m_header->ref_.storeRelaxed(int(strings));
    }
    ~StringBlock()
    {
        // References counted in for strings that were never taken.
        Q_ASSERT(m_left == 0);
        if (m_left > 0 && m_header->ref_.fetchAndSubOrdered(int(m_left)) == int(m_left))
            Data::deallocate(m_header);
    }
    StringBlock(const StringBlock &) = delete;
    StringBlock &operator=(const StringBlock &) = delete;

    // Where the characters of the next string go.
    char16_t *cursor() const { return m_at; }

    // The next string: the `length` characters written at the cursor.
    QString take(qsizetype length)
    {
        Q_ASSERT(m_left > 0);
        --m_left;
        char16_t *const begin = m_at;
        m_at += length;
        *m_at++ = 0;
        return QString(QString::DataPointer(m_header, begin, length));
    }

    QString take(QStringView text)
    {
        std::copy_n(text.utf16(), text.size(), m_at);
        return take(text.size());
    }

private:
    using Data = QTypedArrayData<char16_t>;

    Data *m_header;
    char16_t *m_at;
    qsizetype m_left;
};
