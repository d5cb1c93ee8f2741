// The data of a "device_job" board event, as the device-job store reads it: the job decoder, and
// the cut and escape that the texts of a job go through on their way back to the service.

#include "client/models.h"
#include "devicejobs/engines.h"

#include <cstddef>
#include <cstdint>

namespace {
// A cut never grows past its budget and only ever shortens the text.
void checkCut(const QString &text, qsizetype limit)
{
    const QString cut = truncatedUTF8(text, limit);
    if (cut.toUtf8().size() > limit || !text.startsWith(cut))
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    if (const auto job = DeviceJob::decodeEvent(text)) {
        (void)job->isRunning();
        (void)(*job == *job);
        for (const QString &field : {job->command, job->stdout.value_or(QString()), job->output.value_or(QString())})
            checkCut(field, 16);
        (void)tomlEscaped(job->command);
    }
    checkCut(text, size ? qsizetype(data[0]) : 0);
    return 0;
}
