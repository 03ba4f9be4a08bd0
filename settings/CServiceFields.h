// The catalogue's fields of a service: its label ("L"), the market code made
// from the label, its start order ("F") and its main index code. The finished
// service base class carries them itself (m_strLabel, m_nMarket, m_nStartOrder,
// m_nMainIndex) and then they are read and written there; while the base
// class lacks a field, the catalogue keeps that field beside the service here.
// User-interface thread only, like the catalogue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

class CBaseService;

class CServiceFields
{
public:
    // The market code of a label: its first two bytes as a little-endian
    // 16-bit value (the first byte low); a missing byte counts as 0.
    static std::uint16_t MarketOf(std::string_view label);

    std::string Label(const CBaseService& service) const;
    std::uint16_t Market(const CBaseService& service) const;
    std::int32_t StartOrder(const CBaseService& service) const;
    std::int32_t MainIndex(const CBaseService& service) const;

    void SetLabel(CBaseService& service, const std::string& label);
    void SetMarket(CBaseService& service, std::uint16_t market);
    void SetStartOrder(CBaseService& service, std::int32_t order);
    void SetMainIndex(CBaseService& service, std::int32_t code);

    // The service is about to be deleted: what is kept beside it goes.
    void Forget(const CBaseService& service);
    void Clear() { m_side.clear(); }

    struct Values
    {
        std::string label;
        std::uint16_t market = 0;
        std::int32_t startOrder = 0;
        std::int32_t mainIndex = 0;
    };

private:
    const Values* Find(const CBaseService& service) const;

    std::unordered_map<const CBaseService*, Values> m_side;
};
