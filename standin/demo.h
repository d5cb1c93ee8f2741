#pragma once
// What the vantrel-standin executable serves when nobody scripts it: a small demo organisation
// with bots, rooms, threads and needs, sign-in by password or e-mailed code, preferences, the
// board event stream, what the bot information sheet shows and changes (profiles, models,
// routines and their switch, memories, the reset of a bot's conversations), decisions on tool
// approvals and access requests, answers to questions and their dismissal, and device jobs
// (registrations, the job list with the commands run here, the run policy "ask", and approve, deny
// and results; the first registration brings two jobs to run). Enough of the service
// to run the app against it by hand; tests use it too and script over it (scripts win over the
// demo, which answers through the fallback).

#include <atomic>
#include <string>

namespace standin {

class Server;

namespace demo {
inline constexpr const char email[] = "demo@vantrel.test";
inline constexpr const char password[] = "demo";
inline constexpr const char code[] = "123456";
inline constexpr const char cookieName[] = "vantrel_session";
inline constexpr const char primaryBot[] = "b-atlas";
// The shell job the first device registration brings: an "echo" under the "ask" policy.
inline constexpr const char echoJob[] = "job-echo-1";
// Beside it, a job of no thread that fails after a few seconds: a card of every state to look at.
inline constexpr const char failingJob[] = "job-fail-1";
// The tool approval that arrives, announced on the board, this long after the needs' first load.
inline constexpr const char laterApproval[] = "approval-2";
inline std::atomic<int> laterApprovalMs{4000};
// The demo thread's tool approval and question, waiting from the start.
inline constexpr const char launchThread[] = "t-atlas-launch";
inline constexpr const char launchApproval[] = "approval-launch";
inline constexpr const char launchQuestion[] = "question-launch";

// The demo's people, each with the one name every answer gives them (members, the team, rooms,
// requests). Kim has no name: the service sends her e-mail alone.
struct Person {
    const char *id, *name, *email;
};
inline constexpr Person people[] = {
    {"u-owner", "Olivia Owner", "olivia@vantrel.test"},
    {"u-demo", "Dana Demo", email},
    {"u-ali", "Ali Admin", "ali@vantrel.test"},
    {"u-sam", "Sam Lee", "sam@vantrel.test"},
    {"u-kim", nullptr, "kim@vantrel.test"},
    {"u-ria", "Ria Patel", "ria@vantrel.test"},
};
// The person of that id; the demo's own ids only.
const Person &person(const char *id);
} // namespace demo

void installDemo(Server &server);

} // namespace standin
