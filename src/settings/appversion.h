#pragma once
// The application's version as the settings window shows it: "<version> (<build>)", made once.

#include <QString>

#include <optional>

// "2.3 (118)"; a missing part reads "?".
QString formatAppVersion(const std::optional<QString> &shortVersion, const std::optional<QString> &build);
// This build's version, compiled in from the build system.
QString appVersion();
