#pragma once
// One deadline for the whole stop. Every write the stop makes or waits for (the memory cards, the
// game options, a save still being written, the run's reports, the record for the next start, the
// capture file) takes its time from the same budget, so that a folder that crawls or hangs cannot
// stretch the stop write by write: whatever the folder does, the stop ends in order shortly after
// the deadline, and a write still under way then is left to its thread and named as not done.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

// The whole stop's budget, counted from the moment the stop begins (the stop signal, the window
// closed, the game's own quit). A healthy disk writes everything in well under a second and a slow
// USB stick or network folder a card in a few seconds; fifteen seconds leaves room for a card write
// already under way and the one after it with the newest image, and still ends the stop long before
// a service manager's patience runs out (SIGKILL after 90 s by default) and before a player who
// pressed Ctrl+C gives up on the program.
constexpr int kPsxStopDeadlineSeconds = 15;
// What the stop has after the deadline to leave its record for the next start and say its last
// words (a record written as the stop began is there already should this be too short); the stop
// as a whole ends within the deadline and this, and a moment for each late job.
constexpr int kPsxStopMarginMs = 300;

// Starts the stop's clock; the first call fixes the deadline, later calls keep it. Safe in a
// signal handler.
void psx_stop_deadline_start();
bool psx_stop_deadline_started();
// The moment the stop must be over; before the stop has begun, now plus the whole budget.
std::chrono::steady_clock::time_point psx_stop_deadline();
// Milliseconds left until the deadline (0 once it has passed); the whole budget before the stop.
long psx_stop_deadline_left_ms();

// A job asked for once the deadline has passed still gets this long: a healthy disk writes a report
// in that time, and a job with nothing to do is not named as unfinished for want of a moment.
constexpr int kPsxStopLateJobMs = 100;

// Runs work on a thread of its own and waits for it until the deadline plus extra_ms (at least
// kPsxStopLateJobMs from now). True when it
// ended in time (or was run here, unbounded, for want of a thread); false when it is still running:
// it is left to its thread, which may outlive the process's last word. A folder that hangs thus
// holds that thread, never the stop.
bool psx_stop_run_bounded(std::function<void()> work, int extra_ms = 0);
// The same in two steps: the work starts now on its thread, and whoever needs it done waits later.
struct PsxStopJob;
std::shared_ptr<PsxStopJob> psx_stop_job_start(std::function<void()> work);
bool psx_stop_job_wait(const std::shared_ptr<PsxStopJob> &job, int extra_ms = 0);
// The stop's one wait for the jobs it started (those begun once the stop had begun: the game
// options, the reports, the record for the next start, the capture file): until the deadline plus
// extra_ms (at least kPsxStopLateJobMs from now), one moment for them all. True when every one
// ended; one still running is left to its thread.
bool psx_stop_wait_for_its_jobs(int extra_ms = 0);
// Jobs handed to psx_stop_run_bounded that had not ended when their wait ran out and still run:
// the process must then end without running its static destructors under them.
int psx_stop_jobs_unfinished();

// Long work on the stop's job type (the derived disc's build): the caller that draws a window
// asks whether the job has ended without waiting, and a caller that gives up on it (a Cancel, the
// window closed) waits only as long as it can spare, whatever the stop's deadline.
bool psx_stop_job_done(const std::shared_ptr<PsxStopJob> &job);
bool psx_stop_job_wait_ms(const std::shared_ptr<PsxStopJob> &job, long ms);

// Writes contents to target whole or not at all (the atomic writer) within the stop's time.
// On failure *error says why; a write still under way when the time is up is left to finish or
// not, errno is ETIMEDOUT and *error is psx_stop_write_unfinished_reason().
bool psx_stop_write_file(const std::string &target, const std::string &contents, std::string *error = nullptr,
                         int extra_ms = 0);
std::string psx_stop_write_unfinished_reason();

// Tests that play several stops in one process.
void psx_stop_deadline_reset_for_tests();
