// Dialog units: control positions and sizes are given in units of the dialog
// font, so a layout keeps its proportions with any font, size or screen scale.
// A horizontal unit is a quarter of the font's average character width, a
// vertical unit an eighth of its character height.
#pragma once

#include <QFont>
#include <QRect>

namespace brenlow::gui {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  // Average character width and character height of the font, in pixels.
  int BaseX() const { return m_baseX; }
  int BaseY() const { return m_baseY; }

  int X(int du) const;
  int Y(int du) const;
  // Each edge is converted on its own, so adjacent rectangles stay adjacent.
  QRect Rect(int x, int y, int cx, int cy) const;

 private:
  int m_baseX;
  int m_baseY;
};

}  // namespace brenlow::gui
