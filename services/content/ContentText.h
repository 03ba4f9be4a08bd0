// Texts and numbers of the record layouts the content services turn into XML:
// a text field read within its width, numbers written the same in every
// locale, the node data unpacked, and the start-data flag the start manager
// waits for. User-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct SessionContext;

// The text of a field of `width` bytes at `offset`: up to its first zero byte,
// else the whole field; bytes past the data's end are not read.
std::string FieldText(std::string_view data, std::size_t offset, std::size_t width);

// "%.<decimals>f" of the value, with '.' as the point in every locale.
std::string FixedText(double value, int decimals);

// The unpacked bytes of a CompressedBlock (no second stage); empty when the
// block is empty or not well-formed.
std::string UnpackNode(std::string_view block);

// Tells the start manager that the market's start has its data (state 6).
void ReportStartData(const SessionContext& context, std::int32_t serviceId);
