// The job slot: admission, numbering, cancel signal, counters and the
// record's JSON.
#include <gtest/gtest.h>

#include "testkit/job_record_print.h"
#include "web/state/jobs.h"

namespace {

// Numbering starts at 1, and the slot has no record at all until the first start is accepted.
TEST(Jobs, NumbersJobsAndRefusesASecondOne) {
  web::jobs slot;
  EXPECT_FALSE(slot.snapshot());
  auto first = slot.start("scan", "Чтение групп: светильники 1…64", 64);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->state.ID, 1);
  EXPECT_TRUE(first->state.Running);

  // A start while another job runs returns an error and leaves the running job's record alone, so
  // the snapshot still shows "scan" and not "apply".
  auto refused = slot.start("apply", "Запись групп: 3 изменений", 3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "уже выполняется другая операция — дождитесь её окончания или отмените");
  EXPECT_EQ(slot.snapshot()->Kind, "scan");

  // The slot takes a new job only once the running one is finished, and the new job's record then
  // takes the old one's place.
  slot.finish("Готово", "");
  auto second = slot.start("refresh", "Чтение состояния светильников и групп", 80);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->state.ID, 2);  // the refusal took no number
  EXPECT_EQ(slot.snapshot()->Done, 0);
}

TEST(Jobs, StopRaisesTheCancelSignalOfTheRunningJobOnly) {
  web::jobs slot;
  EXPECT_FALSE(slot.stop());
  auto job = slot.start("bulk", "Гасим все светильники", 64);
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->cancel.stop_requested());
  EXPECT_TRUE(slot.stop());
  // Repeating stop on a running job still answers true; it turns false only once finish has ended
  // the job.
  EXPECT_TRUE(slot.stop());
  EXPECT_TRUE(job->cancel.stop_requested());
  slot.finish("Отменено", "");
  EXPECT_FALSE(slot.stop());
  // Each accepted start needs a fresh cancel signal. If the raised one were carried over, this job
  // would begin already cancelled.
  auto next = slot.start("bulk", "Включаем все светильники", 64);
  EXPECT_FALSE(next->cancel.stop_requested());
}

TEST(Jobs, RecordKeepsProgressAndCountersAfterTheEnd) {
  web::jobs slot;
  slot.progress(1, "ничего");  // no record yet: nothing happens
  slot.tally(true);
  EXPECT_FALSE(slot.snapshot());

  ASSERT_TRUE(slot.start("scan", "t", 4));
  // Progress sets Done to the number given, here 2 of 4, while each tally adds one: two true and
  // one false give Ok 2 and Failed 1.
  slot.progress(2, "Светильник 2");
  slot.tally(true);
  slot.tally(false);
  slot.tally(true);
  slot.markUnstable();
  slot.markRetried();
  slot.markRetried();
  slot.finish("Отменено на светильнике 3", "");
  // The whole record is compared, so a stray change to any field shows. The finishing text
  // replaces the progress text, and Done stays at 2 because ending a job does not fill it up to
  // Total.
  EXPECT_EQ(slot.snapshot(), (web::JobState{.ID = 1,
                                            .Kind = "scan",
                                            .Title = "t",
                                            .Total = 4,
                                            .Done = 2,
                                            .Running = false,
                                            .Message = "Отменено на светильнике 3",
                                            .Error = "",
                                            .Ok = 2,
                                            .Failed = 1,
                                            .Unstable = 1,
                                            .Retried = 2,
                                            .BusMs = 0,
                                            .LeftMs = std::nullopt}));
}

TEST(Jobs, JsonKeysInOrderAndErrorAndTimeLeftOnlyWhenSet) {
  web::JobState job;
  job.ID = 3;
  job.Kind = "apply";
  job.Title = "Запись <групп>";
  job.Total = 2;
  util::JsonWriter w;
  web::writeJobState(w, job);
  EXPECT_EQ(w.View(), R"({"id":3,"kind":"apply","title":"Запись \u003cгрупп\u003e","total":2,"done":0,"running":false,)"
                      R"("message":"","ok":0,"failed":0,"unstable":0,"retried":0,"bus_ms":0})");
  job.Error = "соединение с контроллером потеряно";
  job.BusMs = 1500;
  // Zero is a set value here, distinct from std::nullopt, so left_ms must be written even with
  // nothing left.
  job.LeftMs = 0;
  util::JsonWriter w2;
  web::writeJobState(w2, job);
  EXPECT_NE(w2.View().find(R"("message":"","error":"соединение с контроллером потеряно","ok":0)"), std::string::npos);
  EXPECT_NE(w2.View().find(R"("retried":0,"bus_ms":1500,"left_ms":0})"), std::string::npos);
}

}  // namespace
