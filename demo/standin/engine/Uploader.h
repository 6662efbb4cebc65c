#pragma once

#include "Status.h"

#include <QByteArray>
#include <QString>

namespace standin {

// Posts the picture as multipart/form-data (field "file", file name "upload.jpg", image/jpeg)
// to the page with the cookie line as its Cookie header, and waits for the answer at most
// timeoutMs, keeping the caller's window alive but deaf to input meanwhile.
// 1 when the server answers 2xx; otherwise a Network fault that says why. Only http and https
// pages are accepted, and a cookie that could break out of its header line is refused. The
// cookie is a session secret: it never appears in a message.
Outcome<int> uploadPicture(const QByteArray& jpeg, const QString& page, const QString& cookie, int timeoutMs);

} // namespace standin
