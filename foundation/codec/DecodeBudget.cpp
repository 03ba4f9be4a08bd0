/*
 * Counts what a decoder is about to build against a capped bound, with Take, Allows, Grow and
 * RepeatLast all deciding through Admits, so one refusal, even of an Allows query, shuts the
 * budget for good.
 */
#include "foundation/codec/DecodeBudget.h"

#include "foundation/core/DebugCheck.h"
#include "foundation/log/Log.h"

#include <algorithm>
#include <cstring>

CDecodeBudget::CDecodeBudget(std::size_t bound, const char* what, std::size_t input)
    : m_bound(std::min(bound, codec_limits::kMaxOutput)), m_what(what ? what : "decoded data"), m_input(input)
{}

CDecodeBudget::CDecodeBudget(std::size_t bound)
    : m_bound(std::min(bound, codec_limits::kMaxOutput)), m_what(nullptr), m_input(0)
{}

bool CDecodeBudget::Admits(std::size_t have, std::size_t more)
{
    // Subtracting from the bound avoids the wrap-around that have + more could suffer for a huge
    // `more`.
    if (!m_refused && have <= m_bound && more <= m_bound - have)
        return true;
    // A shared budget's gatherer says in its own line what was left out.
    if (!m_refused && m_what && m_input > 0)
        LOG_LINE("%s of %zu bytes refused: what it decodes to would pass %zu bytes", m_what, m_input,
                 m_bound);
    else if (!m_refused && m_what)
        LOG_LINE("%s refused: what it decodes to would pass %zu bytes", m_what, m_bound);
    m_refused = true;
    return false;
}

bool CDecodeBudget::Take(std::size_t bytes)
{
    if (!Admits(m_used, bytes))
        return false;
    m_used += bytes;
    return true;
}

char* CDecodeBudget::Grow(std::string& out, std::size_t bytes)
{
    TP_DEBUG_CHECK(out.size() <= m_used);
    const std::size_t at = out.size();
    if (!Admits(m_used, bytes)) {
        std::string().swap(out);
        return nullptr;
    }
    // Doubling keeps repeated appends cheap; the cap is never below at + bytes, because Admits has
    // just shown that `bytes` fits in m_bound - m_used.
    if (out.capacity() < at + bytes)
        out.reserve(std::min(std::max(2 * out.capacity(), at + bytes), at + (m_bound - m_used)));
    out.resize(at + bytes, '\0');
    m_used += bytes;
    return out.data() + at;
}

char* CDecodeBudget::RepeatLast(std::string& out, std::size_t bytes)
{
    TP_DEBUG_CHECK(bytes <= out.size());
    char* at = Grow(out, bytes);
    if (at)
        std::memcpy(at, at - bytes, bytes);
    return at;
}
