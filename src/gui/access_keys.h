#pragma once
// Access keys (the letter after '&' in a caption) that are unique within one window, in
// every language: a later caption whose letter is already taken gets another one.
#include <QList>
#include <QString>

class QAbstractButton;

namespace imgmgr::gui {

// The key a caption marks ('&X' or '[&X]'), upper-cased; a null QChar when there is none.
QChar AccessKeyOf(const QString& caption);
// The caption as read aloud or measured: without its marker ("[&X]" or the '&').
QString PlainCaption(const QString& caption);
// `caption` marked with `key` instead of its own letter: the bracketed form keeps its
// brackets, otherwise the marker moves to the first occurrence of the letter.
QString WithAccessKey(const QString& caption, QChar key);
// Keeps each button's letter when it is still free (first come, first served) and gives a
// clashing one the first free letter of its own caption (or of the alphabet).
void AssignAccessKeys(const QList<QAbstractButton*>& buttons);

}  // namespace imgmgr::gui
