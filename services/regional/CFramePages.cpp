/*
 * Decodes the pages of a request against one shared byte budget and keeps account of those that no
 * longer fit. Each Decode counts its page and either fills `records` or notes the page as left
 * out; once the budget has refused, later pages are refused unread until Finish logs them and
 * renews it.
 */
#include "services/regional/CFramePages.h"

#include "foundation/log/Log.h"
#include "services/regional/RegionalWords.h"

#include <algorithm>
#include <cstdint>

namespace {

// The most runs of pages the line names; the rest are counted.
constexpr std::size_t kNamedRuns = 8;

// "0-3, 7, 9-298", runs of consecutive pages in rising order.
std::string PageRuns(std::vector<std::int32_t> pages)
{
    // Sorts its own copy, so the caller's order stays. One pass then finds the runs: 9, 0, 1, 7
    // gives "0-1, 7, 9".
    std::sort(pages.begin(), pages.end());
    std::string text;
    std::size_t runs = 0;
    for (std::size_t i = 0; i < pages.size();) {
        std::size_t j = i;
        // A peer's index may name page 2147483647.
        while (j + 1 < pages.size() && regional_words::OneAfter(pages[j + 1], pages[j]))
            ++j;
        // Reached only when a further run exists, so the dots never stand for nothing.
        if (runs == kNamedRuns) {
            text += ", ...";
            break;
        }
        text += (runs ? ", " : "") + std::to_string(pages[i]);
        if (j > i)
            text += "-" + std::to_string(pages[j]);
        ++runs;
        i = j + 1;
    }
    return text;
}

} // namespace

CFramePages::CFramePages() : CFramePages("pages", 0) {}

CFramePages::CFramePages(std::string what, std::size_t bound)
    : m_what(std::move(what)), m_bound(bound), m_budget(bound)
{}

RegionalPages::Decoded CFramePages::Decode(std::int32_t page, std::string_view data, std::int32_t form,
                                           std::size_t recordBytes, std::int32_t raise, std::string& records)
{
    ++m_pages;
    records.clear();
    auto decoded = RegionalPages::Decoded::kRefused;
    if (!m_budget.Refused())
        decoded = RegionalPages::DecodePage(data, form, recordBytes, raise, m_budget, records);
    // Only kRefused counts as left out; any other answer of DecodePage just goes back to the
    // caller.
    if (decoded == RegionalPages::Decoded::kRefused)
        m_left.push_back(page);
    return decoded;
}

RegionalPages::Decoded CFramePages::Decode(std::int32_t page, const std::function<std::string()>& read,
                                           std::int32_t form, std::size_t recordBytes, std::int32_t raise,
                                           std::string& records)
{
    // Goes through the other overload without data, so that the page is still counted and listed.
    if (m_budget.Refused())
        return Decode(page, std::string_view(), form, recordBytes, raise, records);
    return Decode(page, read(), form, recordBytes, raise, records);
}

void CFramePages::Finish()
{
    if (!m_left.empty())
        LOG_LINE("%s: %zu of %zu pages left out (%s): their records would pass the %zu bytes one frame takes",
                 m_what.c_str(), m_left.size(), m_pages, PageRuns(m_left).c_str(), m_bound);
    m_budget = CDecodeBudget(m_bound);
    m_left.clear();
    m_pages = 0;
}

void CFramePages::Restart(std::string what, std::size_t bound)
{
    // Must come before the assignment, which replaces the name and the list that the line is made
    // from.
    Finish();
    *this = CFramePages(std::move(what), bound);
}
