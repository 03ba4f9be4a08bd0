// Characters that the simplified-to-traditional mapping gives in inherited forms
// which Big5 cannot hold, beside the forms of Taiwan's standard that it holds.
// Applied after the mapping so that a conversion to Big5 never loses them.
#pragma once

#include <array>
#include <utility>

inline constexpr std::array<std::pair<char16_t, char16_t>, 22> kTaiwanForms{{
    {u'\u5553', u'\u555F'}, // 啓 → 啟
    {u'\u7232', u'\u70BA'}, // 爲 → 為
    {u'\u7DAB', u'\u7DDA'}, // 綫 → 線
    {u'\u88CF', u'\u88E1'}, // 裏 → 裡
    {u'\u8846', u'\u773E'}, // 衆 → 眾
    {u'\u50DE', u'\u507D'}, // 僞 → 偽
    {u'\u5CEF', u'\u5CF0'}, // 峯 → 峰
    {u'\u7FA3', u'\u7FA4'}, // 羣 → 群
    {u'\u9EAA', u'\u9EB5'}, // 麪 → 麵
    {u'\u654D', u'\u6558'}, // 敍 → 敘
    {u'\u9262', u'\u7F3D'}, // 鉢 → 缽
    {u'\u7240', u'\u5E8A'}, // 牀 → 床
    {u'\u8AAC', u'\u8AAA'}, // 説 → 說
    {u'\u60A6', u'\u6085'}, // 悦 → 悅
    {u'\u7A0E', u'\u7A05'}, // 税 → 稅
    {u'\u5151', u'\u514C'}, // 兑 → 兌
    {u'\u8131', u'\u812B'}, // 脱 → 脫
    {u'\u95B2', u'\u95B1'}, // 閲 → 閱
    {u'\u92ED', u'\u92B3'}, // 鋭 → 銳
    {u'\u5185', u'\u5167'}, // 内 → 內
    {u'\u543F', u'\u544A'}, // 吿 → 告
    {u'\u771E', u'\u771F'}, // 眞 → 真
}};

// Replaces every inherited form in a UTF-16 text by its Taiwan form, in place.
template <typename Text> void ApplyTaiwanForms(Text& text)
{
    for (int i = 0; i < text.length(); ++i)
        for (const auto& [inherited, taiwan] : kTaiwanForms)
            if (text.charAt(i) == inherited) {
                text.setCharAt(i, taiwan);
                break;
            }
}
