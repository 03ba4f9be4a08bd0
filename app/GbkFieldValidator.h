// The check of the edit boxes whose text the core keeps in a fixed GBK field:
// as the user types or pastes, text that has no GBK form or whose GBK form
// does not fit the field is refused, and the box keeps what it held. So
// nothing is cut when the field is written later.
#pragma once

#include <QValidator>
#include <cstddef>
#include <functional>
#include <string_view>

class CGbkFieldValidator final : public QValidator
{
public:
    // A further check of the GBK bytes (for example the settings' password rule).
    using Accept = std::function<bool(std::string_view gbk)>;

    // At most `maxBytes` GBK bytes, and `accept` (when given) agrees.
    explicit CGbkFieldValidator(std::size_t maxBytes, Accept accept = {}, QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;
    // Whether `text` passes (text the program puts into a box is checked with this).
    bool Fits(const QString& text) const;

private:
    std::size_t m_maxBytes;
    Accept m_accept;
};
