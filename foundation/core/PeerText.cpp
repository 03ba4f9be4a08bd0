/*
 * Cuts an overlong text between GBK characters; the mark's bytes come on top of kPeerTextBytes.
 */
#include "foundation/core/PeerText.h"

#include "foundation/core/GbkText.h"

std::string CutPeerText(std::string_view text, std::string_view mark)
{
    if (!IsPeerTextLong(text))
        return std::string(text);
    std::string head(GbkHead(text, kPeerTextBytes));
    head += mark;
    return head;
}
