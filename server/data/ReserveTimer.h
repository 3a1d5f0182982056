#pragma once
// The ten-minute timer of the server: the daily clean-up of the GSM test table and the countdown
// of the automatic backup.
#include <QTimer>
#include <functional>

namespace halvorne
{

// One run. Nothing while reception is stopped or the server closes; otherwise the timer is stopped
// during the run and started again at its end, which for a backup is when the backup has ended
// (after this handler has returned). `backupRunning` is told when an automatic backup begins
// (true) and ends (false); the console disables its copy button meanwhile.
void ReservTimerTimer(QTimer *timer, const std::function<void(bool)> &backupRunning = {});

} // namespace halvorne
