/*
 * Decodes an unpacked bulletin node in one forward pass and returns the entries read whole before
 * the first damaged one. What was wrong goes into the caller's optional problem text, so a damaged
 * node still yields its usable part.
 */
#include "services/content/BulletinWindow.h"

#include "foundation/core/ByteReader.h"

#include <string>

std::vector<BulletinRecord> ParseBulletins(std::string_view data, std::string* problem)
{
    auto note = [problem](std::string text) {
        if (problem)
            *problem += (problem->empty() ? "" : "; ") + text;
    };
    std::vector<BulletinRecord> records;
    // Empty data means no bulletins and is not noted; one to three bytes cannot hold the count.
    if (data.size() < 4) {
        if (!data.empty())
            note("the count is cut short");
        return records;
    }
    ByteReader reader(data);
    const std::int64_t declared = reader.I32();
    if (declared <= 0)
        return records;
    // Every entry takes at least its head: a count beyond that is not believed.
    const auto fitting = static_cast<std::int64_t>((data.size() - 4) / BulletinEntry::kHeadSize);
    std::int64_t count = declared;
    // With 540 bytes, (540 - 4) / 268 = 2 entries fit, so a declared count of 1000 becomes 2.
    if (count > fitting) {
        note("the count " + std::to_string(declared) + " exceeds the " + std::to_string(fitting) +
             " entries the data can hold");
        count = fitting;
    }
    std::size_t at = 4;
    for (std::int64_t i = 0; i < count; ++i) {
        // The length check below keeps `at` within the data, so this unsigned subtraction cannot
        // wrap.
        if (data.size() - at < BulletinEntry::kHeadSize) {
            note("entry " + std::to_string(i) + " is cut short");
            break;
        }
        const std::string_view field = data.substr(at, BulletinEntry::kTitleWidth);
        ByteReader head(data.substr(at + BulletinEntry::kTitleWidth, 12));
        BulletinRecord record;
        // Without a zero byte find gives npos and the title is the full 256 bytes.
        record.title = std::string(field.substr(0, field.find('\0')));
        record.startDate = head.I32();
        record.endDate = head.I32();
        const std::int64_t length = head.I32();
        const std::size_t textAt = at + BulletinEntry::kHeadSize;
        if (length < 0 || static_cast<std::uint64_t>(length) > data.size() - textAt) {
            note("entry " + std::to_string(i) + " gives the text length " + std::to_string(length) +
                 " with " + std::to_string(data.size() - textAt) + " bytes left");
            break;
        }
        record.text = std::string(data.substr(textAt, static_cast<std::size_t>(length)));
        records.push_back(std::move(record));
        at = textAt + static_cast<std::size_t>(length);
    }
    return records;
}
