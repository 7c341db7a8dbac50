#include "gui/DialogUnits.h"

#include <QFontMetrics>
#include <QString>

namespace brenlow::gui {

namespace {
// Rounded a * b / c, for the small positive numbers of a dialog layout.
int MulDiv(int a, int b, int c) { return (a * b + c / 2) / c; }
}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics fm(font);
  // The average over the letters, rounded: capitals and lower case weigh
  // equally, as in the text a dialog shows, which a font's own "average width"
  // field does not always reflect.
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  m_baseX = (fm.horizontalAdvance(kLetters) / 26 + 1) / 2;
  m_baseY = fm.height();
  if (m_baseX < 1) m_baseX = 1;
  if (m_baseY < 1) m_baseY = 1;
}

int DialogUnits::X(int du) const { return MulDiv(du, m_baseX, 4); }

int DialogUnits::Y(int du) const { return MulDiv(du, m_baseY, 8); }

QRect DialogUnits::Rect(int x, int y, int cx, int cy) const {
  const int left = X(x), top = Y(y);
  return QRect(left, top, X(x + cx) - left, Y(y + cy) - top);
}

}  // namespace brenlow::gui
