/*
 * Runs the ready-made schedule, proxy, feature and notification classes through parsing and
 * printing. Documents go in through ParseText, list items are cast to their concrete class and
 * read, and Print must give back the same text. One test switches the process-wide LC_CTYPE
 * locale, because GetHourOfWeek converts through it, and puts the former locale back at its end.
 */
#include <clocale>

#include <gtest/gtest.h>

#include "kxa_core/ready_made.h"
#include "probe_objects.h"

TEST(ReadyMadeTest, SchedulesGiveTheirHourOfWeekText) {
  // 168 characters are 7 times 24; marking both the first and the last shows a text cut or shifted
  // at either end.
  std::string hours(168, '0');
  hours[0] = '1';
  hours[167] = '1';
  KxaCore::CSchedules schedules;
  ASSERT_EQ(ParseText(schedules, "<Schedules><Schedule id=\"4\" hourOfWeek=\"" + hours +
                                     "\"/><Schedule id=\"9\"/></Schedules>"),
            0);
  ASSERT_EQ(schedules.Children().size(), 2u);
  const KxaCore::CSchedule *first = static_cast<const KxaCore::CSchedule *>(schedules.Children()[0]);
  const KxaCore::CSchedule *second = static_cast<const KxaCore::CSchedule *>(schedules.Children()[1]);
  EXPECT_EQ(first->GetId(), 4);
  EXPECT_EQ(std::string(first->GetHourOfWeek()), hours);
  // A schedule without the attribute gives an empty string, not a null pointer.
  EXPECT_STREQ(second->GetHourOfWeek(), "");
  // Every list element looked up by id is a CIdObject.
  EXPECT_NE(dynamic_cast<const KxaCore::CIdObject *>(schedules.Children()[1]), nullptr);
}

TEST(ReadyMadeTest, HourOfWeekUsesTheCLibraryMultibyteEncoding) {
  KxaCore::CSchedule schedule;
  schedule.m_hourOfWeek = wxString::FromUTF8("1\xc3\xa9");
  const char *saved = std::setlocale(LC_CTYPE, nullptr);
  // Copied at once, because a later setlocale call may overwrite the storage behind the returned
  // pointer.
  std::string previous = saved != nullptr ? saved : "C";
  // A setlocale call that fails leaves the locale as it was, so skipping here needs no restore.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  EXPECT_STREQ(schedule.GetHourOfWeek(), "1\xc3\xa9");
  std::setlocale(LC_CTYPE, "C");
  // One character that cannot be converted empties the whole result; the leading 1 is not kept.
  EXPECT_STREQ(schedule.GetHourOfWeek(), "");  // does not convert in plain ASCII
  schedule.m_hourOfWeek = "0101";
  EXPECT_STREQ(schedule.GetHourOfWeek(), "0101");
  std::setlocale(LC_CTYPE, previous.c_str());
}

TEST(ReadyMadeTest, ProxiesAndFeaturesRoundTrip) {
  const std::string proxies =
      "<ProxyConfigurations><ProxyConfiguration id=\"2\" host=\"proxy.local\" port=\"8080\" "
      "option=\"1\" user=\"u\" password=\"p&amp;w\"/><ProxyConfiguration id=\"3\"/>"
      "</ProxyConfigurations>";
  KxaCore::CProxyConfigurations list;
  ASSERT_EQ(ParseText(list, proxies), 0);
  ASSERT_EQ(list.Children().size(), 2u);
  KxaCore::CProxyConfiguration *entry =
      static_cast<KxaCore::CProxyConfiguration *>(list.Children()[0]);
  EXPECT_EQ(entry->GetId(), 2);
  EXPECT_EQ(entry->m_host, "proxy.local");
  EXPECT_EQ(entry->m_port, 8080);
  EXPECT_EQ(entry->m_option, 1);
  EXPECT_EQ(entry->m_user, "u");
  EXPECT_EQ(entry->m_password, "p&w");
  // Holds byte for byte because the input is already in printed form: attributes in registration
  // order, no blanks between elements, and the ampersand as a reference.
  EXPECT_EQ(Print(list, false), proxies);
  KxaCore::CProxyConfiguration *bare =
      static_cast<KxaCore::CProxyConfiguration *>(list.Children()[1]);
  // The document gave this entry no password, so the present mark can only come from SetPassword,
  // and the print shows that the value goes out as it was set.
  bare->SetPassword("$crypto$00");
  EXPECT_TRUE(bare->IsAttributePresent(&bare->m_password));
  EXPECT_EQ(Print(*bare, false), "<ProxyConfiguration id=\"3\" password=\"$crypto$00\"/>");

  const std::string features =
      "<Features><Feature name=\"AM\" state=\"1\"/><Feature name=\"FW\" state=\"0\"/></Features>";
  KxaCore::CFeatures feature_list;
  ASSERT_EQ(ParseText(feature_list, features), 0);
  ASSERT_EQ(feature_list.Children().size(), 2u);
  EXPECT_EQ(static_cast<KxaCore::CFeature *>(feature_list.Children()[0])->m_state, 1);
  EXPECT_EQ(Print(feature_list, false), features);

  KxaCore::CNotificationConfiguration notification;
  // With nothing registered, even the flag that prints all attributes yields a bare tag.
  EXPECT_EQ(notification.AttributeCount(), 0u);
  EXPECT_EQ(Print(notification, true), "<NotificationConfiguration/>");
}
