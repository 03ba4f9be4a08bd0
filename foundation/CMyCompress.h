// ZeroWordBlock: the program's own zero-word packing of the data it writes.
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

class CMyCompress
{
public:
    // The ZeroWordBlock of `data`.
    static std::string Compress(std::string_view data);
    // The byte stage alone (flag bytes and non-zero bytes), no length.
    static std::string Compress2(std::string_view bytes);
    // The data of a ZeroWordBlock (with or without its length prefix); empty when malformed.
    static std::string UnCompress(std::string_view block);
    // The bytes of a byte stage, 7 per flag byte.
    static std::string UnCompress2(std::string_view stage);
};
