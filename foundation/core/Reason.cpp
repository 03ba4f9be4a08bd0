#include "foundation/core/Reason.h"

namespace {

template <class Values> std::string Fill(std::string_view text, const Values& values)
{
    std::string out;
    out.reserve(text.size() + 32);
    auto next = values.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            if (text[i + 1] == 's') {
                if (next != values.end())
                    out.append(*next++);
                ++i;
                continue;
            }
            if (text[i + 1] == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

} // namespace

std::string FillText(std::string_view text, std::initializer_list<std::string_view> values)
{
    return Fill(text, values);
}

std::string WordReason(const Reason& reason, const ReasonTexts& texts)
{
    if (reason.empty() || !texts)
        return {};
    std::string out = Fill(texts(reason.key), reason.values);
    for (const Reason& detail : reason.details)
        if (!detail.empty())
            out += FillText(texts("Detail"), {WordReason(detail, texts)});
    return out;
}

std::string ReasonForLog(const Reason& reason)
{
    std::string out = reason.key;
    if (!reason.values.empty()) {
        out += '(';
        for (std::size_t i = 0; i < reason.values.size(); ++i)
            out += (i ? ", " : "") + reason.values[i];
        out += ')';
    }
    for (const Reason& detail : reason.details)
        out += " [" + ReasonForLog(detail) + "]";
    return out;
}
