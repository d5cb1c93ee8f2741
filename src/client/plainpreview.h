#pragma once

#include <QString>

// A message's markdown reduced to one plain line, for previews and notifications.
QString plainPreview(const QString &markdown);
