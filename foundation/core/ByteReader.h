// Little-endian reading of bytes that came from outside (a server, the host, a
// file): every read checks the remaining length, and a failed read leaves the
// reader failed for good, so a parser may read a whole record and test once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

class ByteReader
{
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::uint8_t> bytes) : m_data(bytes) {}
    explicit ByteReader(std::string_view bytes)
        : m_data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())
    {}
    ByteReader(const void* data, std::size_t size) : m_data(static_cast<const std::uint8_t*>(data), size) {}

    std::size_t Size() const { return m_data.size(); }
    std::size_t Position() const { return m_pos; }
    std::size_t Remaining() const { return m_data.size() - m_pos; }
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_pos == m_data.size(); }

    // Reads an integer or floating-point value stored little-endian.
    template <typename T>
    requires std::is_arithmetic_v<T>
    bool Read(T& value)
    {
        if (!Need(sizeof(T))) {
            value = T{};
            return false;
        }
        std::make_unsigned_t<std::conditional_t<
            std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>,
            std::conditional_t<std::is_same_v<T, bool>, std::uint8_t, T>>>
            raw = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            raw |= static_cast<decltype(raw)>(static_cast<decltype(raw)>(m_data[m_pos + i]) << (8 * i));
        std::memcpy(&value, &raw, sizeof(T));
        m_pos += sizeof(T);
        return true;
    }

    std::uint8_t U8() { return Get<std::uint8_t>(); }
    std::uint16_t U16() { return Get<std::uint16_t>(); }
    std::uint32_t U32() { return Get<std::uint32_t>(); }
    std::uint64_t U64() { return Get<std::uint64_t>(); }
    std::int16_t I16() { return Get<std::int16_t>(); }
    std::int32_t I32() { return Get<std::int32_t>(); }
    std::int64_t I64() { return Get<std::int64_t>(); }
    float F32() { return Get<float>(); }
    double F64() { return Get<double>(); }

    // The next n bytes as a view into the input; empty and failed when fewer remain.
    std::span<const std::uint8_t> Take(std::size_t n)
    {
        if (!Need(n))
            return {};
        auto view = m_data.subspan(m_pos, n);
        m_pos += n;
        return view;
    }
    std::string_view TakeView(std::size_t n)
    {
        auto view = Take(n);
        return {reinterpret_cast<const char*>(view.data()), view.size()};
    }

    // A fixed-width text field: `width` bytes, the text ends at the first zero byte.
    std::string FixedString(std::size_t width)
    {
        auto field = TakeView(width);
        return std::string(field.substr(0, field.find('\0')));
    }

    bool Skip(std::size_t n)
    {
        if (!Need(n))
            return false;
        m_pos += n;
        return true;
    }
    bool Seek(std::size_t position)
    {
        if (!m_ok || position > m_data.size())
            return m_ok = false;
        m_pos = position;
        return true;
    }

private:
    template <typename T> T Get()
    {
        T value{};
        Read(value);
        return value;
    }
    bool Need(std::size_t n)
    {
        if (!m_ok || n > m_data.size() - m_pos)
            return m_ok = false;
        return true;
    }

    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
    bool m_ok = true;
};
