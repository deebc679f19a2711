// Stand-in for the account databases (platform/linux/linux_accounts.h), linked by a test program in place of
// the real look-up. The database is the text of BWC_FAKE_GROUPS, so a fresh process of the test (one that
// drops to another user) sees the test's: groups separated by ";", each "gid:member,member:uid=name,uid=name"
// (its member list, then the users whose primary group it is). A group not listed is not in the database,
// as the real look-up answers for an unknown id. A user written "-uid=name" is a directory service's: it
// answers look-ups, but an enumeration of every user does not list it (the usual network account daemon's
// default), so it is never among those the look-up finds for a group.
#pragma once

inline constexpr char kFakeGroupsVariable[] = "BWC_FAKE_GROUPS";
