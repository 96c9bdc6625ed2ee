/*
 * Reads, strips and rewrites the access-key marker in button captions. It also spreads clashing
 * keys apart. Two caption forms are known: a leading "[&X]" and a single '&' before a letter,
 * where "&&" stands for a literal ampersand. AssignAccessKeys keeps the first button holding each
 * key. It then gives each later button a free letter from its own caption, or failing that the
 * first free letter from A to Z.
 */
#include "gui/access_keys.h"

#include <QAbstractButton>
#include <QSet>

namespace imgmgr::gui {

namespace {

// In the bracketed form the key sits at index 2 and the text starts at index 4.
bool Bracketed(const QString& caption) {
  return caption.size() >= 4 && caption[0] == QLatin1Char('[') && caption[1] == QLatin1Char('&') &&
         caption[3] == QLatin1Char(']');
}

// Index of the marker '&' (not a doubled "&&"), or -1.
qsizetype MarkerIndex(const QString& caption) {
  // Stopping at size - 1 means a trailing '&' marks nothing. For "Save && &Quit", the pair at 5
  // and 6 is skipped and 8 is returned.
  for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != QLatin1Char('&')) continue;
    if (caption[i + 1] == QLatin1Char('&')) {
      ++i;
      continue;
    }
    return i;
  }
  return -1;
}

// Only ASCII letters and digits are offered as keys.
bool Usable(QChar c) { return c.unicode() < 0x80 && c.isLetterOrNumber(); }

}  // namespace

QChar AccessKeyOf(const QString& caption) {
  const qsizetype marker = MarkerIndex(caption);
  if (marker < 0) return {};
  return caption[marker + 1].toUpper();
}

QString PlainCaption(const QString& caption) {
  if (Bracketed(caption)) return caption.mid(4);
  QString plain = caption;
  const qsizetype marker = MarkerIndex(plain);
  // The marker goes first. Its index counts "&&" pairs, which the replace then turns into one '&'.
  if (marker >= 0) plain.remove(marker, 1);
  plain.replace(QStringLiteral("&&"), QStringLiteral("&"));
  return plain;
}

QString WithAccessKey(const QString& caption, QChar key) {
  if (Bracketed(caption)) {
    QString marked = caption;
    marked[2] = key.toUpper();
    return marked;
  }
  const QString plain = PlainCaption(caption);
  // For "Load Image" and key 'G', the index is 8 and the result is "Load Ima&ge". Every literal
  // '&' is doubled again.
  const qsizetype at = plain.indexOf(key, 0, Qt::CaseInsensitive);
  QString escaped;
  for (qsizetype i = 0; i < plain.size(); ++i) {
    if (i == at) escaped += QLatin1Char('&');
    escaped += plain[i];
    if (plain[i] == QLatin1Char('&')) escaped += QLatin1Char('&');
  }
  // A letter the caption does not hold is shown after it, the way translated captions do.
  if (at < 0) escaped += QStringLiteral(" (&") + key.toUpper() + QLatin1Char(')');
  return escaped;
}

void AssignAccessKeys(const QList<QAbstractButton*>& buttons) {
  QSet<QChar> taken;
  QList<QAbstractButton*> clashing;
  for (QAbstractButton* button : buttons) {
    const QChar key = AccessKeyOf(button->text());
    if (key.isNull()) continue;
    if (taken.contains(key)) {
      clashing << button;
    } else {
      taken.insert(key);
    }
  }
  for (QAbstractButton* button : clashing) {
    QChar chosen;
    for (QChar c : PlainCaption(button->text())) {
      if (Usable(c) && !taken.contains(c.toUpper())) {
        chosen = c.toUpper();
        break;
      }
    }
    // When no caption character is free, the alphabet is tried. If all 26 letters are taken, the
    // button keeps its text.
    for (char c = 'A'; chosen.isNull() && c <= 'Z'; ++c) {
      if (!taken.contains(QLatin1Char(c))) chosen = QLatin1Char(c);
    }
    if (chosen.isNull()) continue;
    taken.insert(chosen);
    button->setText(WithAccessKey(button->text(), chosen));
  }
}

}  // namespace imgmgr::gui
