// Little-endian writing of wire and file formats into a byte string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

// Builds a byte string by appending, lowest byte first whatever the byte order of the machine. The
// typed writers all go through Put, and since each append returns the writer, calls chain in field
// order. A length that precedes its body is written as a placeholder at an offset taken from Size,
// and PatchU32 fills it in afterwards. Data lends the buffer, while Take moves it out and so comes
// last.
class ByteWriter
{
public:
    ByteWriter() = default;
    explicit ByteWriter(std::size_t reserve) { m_bytes.reserve(reserve); }

    template <typename T>
    requires std::is_arithmetic_v<T> ByteWriter& Put(T value)
    {
        using Raw = std::make_unsigned_t<std::conditional_t<
            std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>,
            std::conditional_t<std::is_same_v<T, bool>, std::uint8_t, T>>>;
        // The value's bits are copied into an unsigned integer of the same size, so that the
        // shifts work for floats and carry no sign: U32(0x01020304) gives 04 03 02 01.
        Raw raw = 0;
        std::memcpy(&raw, &value, sizeof(T));
        for (std::size_t i = 0; i < sizeof(T); ++i)
            m_bytes.push_back(static_cast<char>((raw >> (8 * i)) & 0xFF));
        return *this;
    }
    ByteWriter& U8(std::uint8_t v) { return Put(v); }
    ByteWriter& U16(std::uint16_t v) { return Put(v); }
    ByteWriter& U32(std::uint32_t v) { return Put(v); }
    ByteWriter& U64(std::uint64_t v) { return Put(v); }
    ByteWriter& I16(std::int16_t v) { return Put(v); }
    ByteWriter& I32(std::int32_t v) { return Put(v); }
    ByteWriter& I64(std::int64_t v) { return Put(v); }
    ByteWriter& F32(float v) { return Put(v); }
    ByteWriter& F64(double v) { return Put(v); }

    ByteWriter& Bytes(std::string_view bytes)
    {
        m_bytes.append(bytes);
        return *this;
    }
    ByteWriter& Bytes(const void* data, std::size_t n)
    {
        m_bytes.append(static_cast<const char*>(data), n);
        return *this;
    }
    ByteWriter& Zeros(std::size_t n)
    {
        m_bytes.append(n, '\0');
        return *this;
    }
    // A fixed-width text field: the text cut to width - 1 bytes, then zero bytes up to width.
    ByteWriter& FixedString(std::string_view text, std::size_t width)
    {
        if (width == 0)
            return *this;
        // One byte is kept for the terminating zero: with width 4, "ABCD" is cut to "ABC" plus one
        // zero, and "AB" gets two zeros.
        auto n = text.size() < width ? text.size() : width - 1;
        m_bytes.append(text.substr(0, n));
        m_bytes.append(width - n, '\0');
        return *this;
    }

    // Overwrites four bytes at `offset` (a length written once the body is known).
    void PatchU32(std::size_t offset, std::uint32_t value)
    {
        // Bytes past the end are skipped: a patch never grows the buffer.
        for (std::size_t i = 0; i < 4 && offset + i < m_bytes.size(); ++i)
            m_bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }

    std::size_t Size() const { return m_bytes.size(); }
    const std::string& Data() const { return m_bytes; }
    std::string Take() { return std::move(m_bytes); }

private:
    std::string m_bytes;
};
