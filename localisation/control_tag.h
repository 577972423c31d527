#pragma once
// Every window of both programs marks its controls the same way: a fixed number and a role
// name, so that tests and the picture tools find a control whatever language it shows.

#include <QObject>
#include <QString>
#include <QVariant>

namespace kovo {

inline constexpr const char* kControlIdProperty = "controlId";

template <class W>
W* TagControl(W* w, int id, const char* role) {
  w->setObjectName(QString::fromLatin1(role));
  w->setProperty(kControlIdProperty, id);
  return w;
}

// The number a control was tagged with; 0 when it has none.
inline int ControlId(const QObject* o) {
  return o->property(kControlIdProperty).toInt();
}

}  // namespace kovo
