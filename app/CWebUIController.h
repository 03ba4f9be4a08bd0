// The look of a browser view: whether it shows its sunken border and its
// scroll bars. The main window keeps one with both switches on for its web area.
#pragma once

class CIe;

class CWebUIController
{
public:
    bool m_bShow3DBorder = true;
    bool m_bShowScrollBars = true;

    // Gives the view the frame and scroll-bar policy of the switches.
    void Apply(CIe& browser) const;
};
