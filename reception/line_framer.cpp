// Line assembly: bytes into lines, overlong lines dropped.
#include "reception/reception.h"

#include <cstring>

int32_t LineFramer::Feed(char byte, char* text, size_t size)
{
    // The state is plain data that anyone may have written; never index the buffer with a
    // length that does not fit it.
    if (LineLength < 0 || LineLength >= static_cast<int32_t>(LineCapacity))
        LineLength = 0;

    if (Discarding) {
        if (byte == '\n')
            Discarding = false;
        return -1;
    }

    if (byte != '\n') {
        LineBuffer[LineLength++] = byte;
        // A full buffer without a line feed means the receiver lost the end of a line: what
        // follows up to the next line feed belongs to the same broken line.
        if (LineLength == static_cast<int32_t>(LineCapacity)) {
            LineLength = 0;
            Discarding = true;
        }
        return -1;
    }

    size_t length = static_cast<size_t>(LineLength);
    LineLength = 0;
    if (length > 0 && LineBuffer[length - 1] == '\r')
        --length;
    const void* nul = std::memchr(LineBuffer, '\0', length);
    if (nul != nullptr)
        length = static_cast<size_t>(static_cast<const char*>(nul) - LineBuffer);

    if (size == 0)
        return -1;
    if (length > size - 1)
        length = size - 1;
    std::memcpy(text, LineBuffer, length);
    text[length] = '\0';
    return static_cast<int32_t>(length);
}

void LineFramer::Reset()
{
    LineLength = 0;
    Discarding = false;
}
