/*
 * Refuses an edit outright, with no intermediate state, by converting the text to GBK and counting
 * bytes instead of characters.
 */
#include "app/GbkFieldValidator.h"

#include "app/UiText.h"

CGbkFieldValidator::CGbkFieldValidator(std::size_t maxBytes, Accept accept, QObject* parent)
    : QValidator(parent), m_maxBytes(maxBytes), m_accept(std::move(accept))
{}

QValidator::State CGbkFieldValidator::validate(QString& input, int& pos) const
{
    (void)pos;
    return Fits(input) ? Acceptable : Invalid;
}

bool CGbkFieldValidator::Fits(const QString& text) const
{
    auto gbk = ToGbkExact(text);
    // Tested first, so m_accept sees only bytes that fit the field.
    if (!gbk || gbk->size() > m_maxBytes)
        return false;
    return !m_accept || m_accept(*gbk);
}
