// Constants, notification records and the listener interface shared by the tree-list
// control family (control, header, tip, editors). The listener replaces the parent's
// synchronous notification: it is called on the user-interface thread, may call back
// into the control, and refuses an action by returning -1 (or a negative value).
#pragma once

#include <cstdint>
#include <variant>

class CTreeListCtrl;
class CTreeListItem;

// Item state bits.
inline constexpr uint32_t TLIS_SELECTED = 0x1;
inline constexpr uint32_t TLIS_EXPANDED = 0x2;
inline constexpr uint32_t TLIS_EXPANDEDONCE = 0x4;
inline constexpr uint32_t TLIS_SHOWCHECK = 0x10;
inline constexpr uint32_t TLIS_SHOWLOCK = 0x20;
inline constexpr uint32_t TLIS_SHOWIMAGE = 0x40;
inline constexpr uint32_t TLIS_CHECKED = 0x10000;
inline constexpr uint32_t TLIS_UNCHECKED = 0x20000;
inline constexpr uint32_t TLIS_LOCKED = 0x1000000;
inline constexpr uint32_t TLIS_UNLOCKED = 0x2000000;
inline constexpr uint32_t TLIS_CHECKMASK = TLIS_CHECKED | TLIS_UNCHECKED;
inline constexpr uint32_t TLIS_LOCKMASK = TLIS_LOCKED | TLIS_UNLOCKED;
// The state of a new item: both boxes shown, unchecked and unlocked.
inline constexpr uint32_t TLIS_NEWITEM = TLIS_SHOWCHECK | TLIS_SHOWLOCK | TLIS_UNCHECKED | TLIS_UNLOCKED;

// Control styles (the control's own style word).
inline constexpr uint32_t TLCS_TREECOLUMN = 0x1;
inline constexpr uint32_t TLCS_BITMAPBACKGROUND = 0x2;
inline constexpr uint32_t TLCS_TINTEDBACKGROUND = 0x4;
inline constexpr uint32_t TLCS_STRIPEDROWS = 0x8;
inline constexpr uint32_t TLCS_MULTISELECT = 0x10;
inline constexpr uint32_t TLCS_MARKFOCUSCELL = 0x20;
inline constexpr uint32_t TLCS_KEEPSELECTION = 0x40;
inline constexpr uint32_t TLCS_FULLROWHIGHLIGHT = 0x80;
inline constexpr uint32_t TLCS_SHOWHEADER = 0x100;
inline constexpr uint32_t TLCS_ROWLINES = 0x200;
inline constexpr uint32_t TLCS_COLUMNLINES = 0x400;
inline constexpr uint32_t TLCS_TREECOLUMNLINES = 0x800;
inline constexpr uint32_t TLCS_EMPTYROWLINES = 0x1000;
inline constexpr uint32_t TLCS_EMPTYCOLUMNLINES = 0x2000;
inline constexpr uint32_t TLCS_EXTENDROWLINES = 0x4000;
inline constexpr uint32_t TLCS_NOEDIT = 0x8000;
inline constexpr uint32_t TLCS_TREELINES = 0x10000;
inline constexpr uint32_t TLCS_LINESATROOT = 0x20000;
inline constexpr uint32_t TLCS_BUTTONS = 0x40000;
inline constexpr uint32_t TLCS_CHECKBOXES = 0x80000;
inline constexpr uint32_t TLCS_LOCKBOXES = 0x100000;
inline constexpr uint32_t TLCS_IMAGES = 0x200000;
inline constexpr uint32_t TLCS_DRAGSOURCE = 0x1000000;
inline constexpr uint32_t TLCS_DROPTARGET = 0x2000000;
inline constexpr uint32_t TLCS_DROPSELF = 0x4000000;
inline constexpr uint32_t TLCS_DROPONROOT = 0x8000000;
inline constexpr uint32_t TLCS_HEADERDRAGDROP = 0x20000000;
inline constexpr uint32_t TLCS_INDEPENDENTLOCKS = 0x80000000;

// Column format bits.
inline constexpr uint32_t TLCF_CAPTIONLEFT = 0x1;
inline constexpr uint32_t TLCF_CAPTIONRIGHT = 0x2;
inline constexpr uint32_t TLCF_CAPTIONCENTER = 0x4;
inline constexpr uint32_t TLCF_CAPTIONTOP = 0x10;
inline constexpr uint32_t TLCF_CAPTIONBOTTOM = 0x20;
inline constexpr uint32_t TLCF_CAPTIONVCENTER = 0x40;
inline constexpr uint32_t TLCF_TEXTLEFT = 0x100;
inline constexpr uint32_t TLCF_TEXTRIGHT = 0x200;
inline constexpr uint32_t TLCF_TEXTCENTER = 0x400;
inline constexpr uint32_t TLCF_TEXTTOP = 0x1000;
inline constexpr uint32_t TLCF_TEXTBOTTOM = 0x2000;
inline constexpr uint32_t TLCF_TEXTVCENTER = 0x4000;
inline constexpr uint32_t TLCF_IMAGELEFT = 0x10000;
inline constexpr uint32_t TLCF_IMAGERIGHT = 0x20000;
inline constexpr uint32_t TLCF_IMAGECENTER = 0x40000;
inline constexpr uint32_t TLCF_SHOWCAPTION = 0x100000;
inline constexpr uint32_t TLCF_SORTMARK = 0x200000;
inline constexpr uint32_t TLCF_SHOWIMAGE = 0x400000;
inline constexpr uint32_t TLCF_SORTUP = 0x1000000;
inline constexpr uint32_t TLCF_SORTDOWN = 0x2000000;
inline constexpr uint32_t TLCF_HIDDEN = 0x10000000;
inline constexpr uint32_t TLCF_FIXEDWIDTH = 0x20000000;
// Centred, vertically centred caption; left, vertically centred cell text.
inline constexpr uint32_t TLCF_DEFAULT = 0x104144;

// Editor kinds of a column.
inline constexpr int TLCE_STATIC = 0;
inline constexpr int TLCE_EDIT = 1;
inline constexpr int TLCE_COMBO = 2;

// Hit-test flags.
inline constexpr uint32_t TLHT_ONITEM = 0x1;
inline constexpr uint32_t TLHT_ONBUTTON = 0x2;
inline constexpr uint32_t TLHT_ONCHECKBOX = 0x4;
inline constexpr uint32_t TLHT_ONLOCKBOX = 0x8;
inline constexpr uint32_t TLHT_ONIMAGE = 0x10;
inline constexpr uint32_t TLHT_ONLABEL = 0x20;

// Notification codes sent to the listener.
enum TreeListNotifyCode : int
{
    TLN_SELCHANGING = -401,
    TLN_SELCHANGED = -402,
    TLN_ITEMEXPANDING = -405,
    TLN_ITEMEXPANDED = -406,
    TLN_BEGINDRAG = -407,
    TLN_BEGINCELLEDIT = -410,
    TLN_ENDCELLEDIT = -411,
    TLN_CELLCHANGED = -420,
    TLN_ITEMCHANGED = -421,
    TLN_ENDITEMEDIT = -422,
    TLN_DRAGENTER = -423,
    TLN_DRAGLEAVE = -424,
    TLN_DRAGOVER = -425,
    TLN_DROP = -426,
    TLN_ITEMCHECK = -427,
    TLN_ITEMLOCK = -428,
};

// Where InsertItem puts a new child among its siblings: a named place or directly after
// an existing child. `Sorted` appends like `Last`.
enum class TreeListPos
{
    First,
    Last,
    Sorted,
};
using TreeListInsertAfter = std::variant<TreeListPos, CTreeListItem*>;

// What Expand does with an item.
enum class TreeListExpandCode
{
    Expand = 0,
    Collapse = 1,
    Toggle = 2,
};

// The record of an item notification. For TLN_ENDITEMEDIT `column` carries the
// "nothing changed or cancelled" flag instead.
struct TreeListNotify
{
    CTreeListCtrl* hwndFrom = nullptr;
    int idFrom = 0;
    int code = 0;
    CTreeListItem* item = nullptr;
    int column = 0;
};

// The record of a drag notification: `source` is the control the items come from.
struct TreeListDragNotify
{
    CTreeListCtrl* hwndFrom = nullptr;
    int idFrom = 0;
    int code = 0;
    CTreeListCtrl* source = nullptr;
    CTreeListItem* item = nullptr;
};

// The control's parent. Calls arrive synchronously on the user-interface thread; the
// return value refuses the action as each code documents (-1 or any negative value).
class ITreeListListener
{
public:
    virtual ~ITreeListListener() = default;
    virtual int OnTreeListNotify(const TreeListNotify& notify) = 0;
    virtual int OnTreeListDragNotify(const TreeListDragNotify&) { return 0; }
    // A right click happened in the control; delivered after the event, from the event loop.
    virtual void OnTreeListRightButtonDown(CTreeListCtrl*) {}
};

// COLORREF-style 0x00BBGGRR values as the control's colour table gives them.
inline constexpr uint32_t ColorRefRed(uint32_t c)
{
    return c & 0xFF;
}
inline constexpr uint32_t ColorRefGreen(uint32_t c)
{
    return (c >> 8) & 0xFF;
}
inline constexpr uint32_t ColorRefBlue(uint32_t c)
{
    return (c >> 16) & 0xFF;
}
