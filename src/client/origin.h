#pragma once
// Where the service is, how this machine names itself to it, and the one way ids and query
// values go into a URL.

#include <QString>
#include <QUrl>

// The built-in service origin. VANTREL_ORIGIN overrides it for the stand-in and tests.
inline constexpr const char builtInOrigin[] = "https://vantrel.zorvane.com";

// The process-wide origin, read once: VANTREL_ORIGIN when it is acceptable, else the built-in.
QUrl serviceOrigin();
// The origin an override names: https for any host, http only for loopback hosts, no path,
// query or fragment. Empty with *problem set when the override is not acceptable.
QUrl originFromOverride(const QString &value, QString *problem = nullptr);
bool isLoopbackHost(const QString &host);

// The "X-Device" header value, read once per process.
QString deviceHeader();
// The header for a computer name: "Mac/" + name, typographic apostrophes made plain, every
// non-ASCII character dropped. The service keys devices on this form.
QString deviceHeaderFor(const QString &computerName);
// This machine's user-visible name: the desktop's pretty host name, else the host name.
QString computerName();

// An id percent-encoded as exactly one path segment; plain ids come out unchanged. "", "." and
// ".." cannot be one segment (Qt drops dot segments on the wire, even percent-encoded ones):
// they give refusedSegment, and no URL is made of a path that holds it, so such a request
// fails before anything is sent.
QString pathSegment(const QString &id);
inline constexpr char refusedSegment[] = "%refused-id%";
// A query value percent-encoded; plain values come out unchanged.
QString queryValue(const QString &value);

// A path (beginning with "/", with an optional query) resolved against the origin; an invalid
// URL when the path cannot form one or holds a refused id.
QUrl serviceUrl(const QString &path);
QUrl serviceUrl(const QUrl &origin, const QString &path);
// Whether a URL points at the service origin (same scheme, host and port).
bool isServiceUrl(const QUrl &url);
