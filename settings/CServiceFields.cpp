/*
 * Keeps four values per service and settles at compile time, field by field, whether each lives in
 * a member of the service object or in an m_side entry keyed by the service's address. The getters
 * look that entry up through Find and the setters create it if absent; both then hand it to a
 * template helper that picks the place. Forget has to run before a service is deleted, because a
 * later service at the same address would otherwise take over the old values.
 */
#include "settings/CServiceFields.h"

#include "session/CBaseService.h"

namespace {

// Which fields the service base class holds itself.
template <class S>
concept HasLabel = requires(S& s)
{
    // A member that exists but is not accessible from here fails this check just as an absent one
    // does.
    s.m_strLabel;
};
template <class S>
concept HasMarket = requires(S& s)
{
    s.m_nMarket;
};
template <class S>
concept HasStartOrder = requires(S& s)
{
    s.m_nStartOrder;
};
template <class S>
concept HasMainIndex = requires(S& s)
{
    s.m_nMainIndex;
};

template <class S> std::string LabelOf(const S& service, const CServiceFields::Values* side)
{
    // The branch not taken is dropped only because S is a template parameter; in a plain function
    // a missing member would not compile.
    if constexpr (HasLabel<S>)
        return service.m_strLabel;
    else
        return side ? side->label : std::string();
}

template <class S> std::uint16_t MarketCodeOf(const S& service, const CServiceFields::Values* side)
{
    if constexpr (HasMarket<S>)
        return static_cast<std::uint16_t>(service.m_nMarket);
    else
        return side ? side->market : 0;
}

template <class S> std::int32_t StartOrderOf(const S& service, const CServiceFields::Values* side)
{
    if constexpr (HasStartOrder<S>)
        return service.m_nStartOrder;
    else
        return side ? side->startOrder : 0;
}

template <class S> std::int32_t MainIndexOf(const S& service, const CServiceFields::Values* side)
{
    if constexpr (HasMainIndex<S>)
        return service.m_nMainIndex;
    else
        return side ? side->mainIndex : 0;
}

template <class S> void SetLabelOf(S& service, CServiceFields::Values& side, const std::string& label)
{
    if constexpr (HasLabel<S>)
        service.m_strLabel = label;
    else
        side.label = label;
}

template <class S> void SetMarketOf(S& service, CServiceFields::Values& side, std::uint16_t market)
{
    // The cast fits the member's own type; a signed 16-bit member would hold 0xB0A1 as a negative
    // number, and the cast in MarketCodeOf turns it back into 0xB0A1.
    if constexpr (HasMarket<S>)
        service.m_nMarket = static_cast<decltype(service.m_nMarket)>(market);
    else
        side.market = market;
}

template <class S> void SetStartOrderOf(S& service, CServiceFields::Values& side, std::int32_t order)
{
    if constexpr (HasStartOrder<S>)
        service.m_nStartOrder = order;
    else
        side.startOrder = order;
}

template <class S> void SetMainIndexOf(S& service, CServiceFields::Values& side, std::int32_t code)
{
    if constexpr (HasMainIndex<S>)
        service.m_nMainIndex = code;
    else
        side.mainIndex = code;
}

} // namespace

std::uint16_t CServiceFields::MarketOf(std::string_view label)
{
    // The unsigned cast keeps bytes from 0x80 up from turning negative and spilling into the high
    // byte. "SH" (0x53, 0x48) gives 0x4853, "S" gives 0x0053 and an empty label 0.
    auto low = label.size() > 0 ? static_cast<unsigned char>(label[0]) : 0u;
    auto high = label.size() > 1 ? static_cast<unsigned char>(label[1]) : 0u;
    return static_cast<std::uint16_t>(low | (high << 8));
}

const CServiceFields::Values* CServiceFields::Find(const CBaseService& service) const
{
    auto found = m_side.find(&service);
    // Null means that nothing was set for this service; the getters then give an empty text or 0
    // for a field kept here.
    return found != m_side.end() ? &found->second : nullptr;
}

std::string CServiceFields::Label(const CBaseService& service) const
{
    return LabelOf(service, Find(service));
}

std::uint16_t CServiceFields::Market(const CBaseService& service) const
{
    return MarketCodeOf(service, Find(service));
}

std::int32_t CServiceFields::StartOrder(const CBaseService& service) const
{
    return StartOrderOf(service, Find(service));
}

std::int32_t CServiceFields::MainIndex(const CBaseService& service) const
{
    return MainIndexOf(service, Find(service));
}

void CServiceFields::SetLabel(CBaseService& service, const std::string& label)
{
    SetLabelOf(service, m_side[&service], label);
}

void CServiceFields::SetMarket(CBaseService& service, std::uint16_t market)
{
    SetMarketOf(service, m_side[&service], market);
}

void CServiceFields::SetStartOrder(CBaseService& service, std::int32_t order)
{
    SetStartOrderOf(service, m_side[&service], order);
}

void CServiceFields::SetMainIndex(CBaseService& service, std::int32_t code)
{
    SetMainIndexOf(service, m_side[&service], code);
}

void CServiceFields::Forget(const CBaseService& service)
{
    // Does nothing for a service without an entry.
    m_side.erase(&service);
}
