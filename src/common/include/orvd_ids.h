/* Identifiers of the daemon's modules and of the events they exchange.
 * An event id is its owner module's id plus a number from 1 to 0x3FF; the
 * common events from 0xFFFFC03 up are handled by several modules. */
#ifndef ORVD_IDS_H
#define ORVD_IDS_H

#include <stdint.h>

/* Numbers that address and name each message between modules: a module id goes into an event's
   target and source, an event id into its type. Delivery follows the target alone, so the type
   tells the receiver what to do, not where the event goes. Each module id has its low ten bits
   clear, which leaves room for event numbers, and the macro at the end clears those bits again to
   get from an event back to its module. The common events break that link, since their base
   0xFFFFC00 is no module listed here. Other modules are built separately, so these values are an
   interface and must not be renumbered. */
typedef uint32_t ORVD_MODULE_ID;
/* Both id types are plain uint32_t, so the compiler accepts an event id where a module id is
   expected. The event record's layout checks rely on the width of four bytes: source sits at
   offset 4 and type at offset 8. */
typedef uint32_t ORVD_EVENT_ID;
typedef uint32_t ORVD_DISPATCH_PRIORITY;
typedef uint32_t ORVD_DISPATCH_MODE;
typedef uint32_t ORVD_DISPATCH_FLAG;

/* Modules. Only the agent bridge, scan control and real-time scan are built
 * here; the core is the worker itself and the others are outside modules. */
#define ORVD_MODULE_ID_CORE                                      0x100400u
/* Any new module id must be a multiple of 0x400, or its events would mask back to another value.
   In steps of 0x400, this id is 0x100000 plus 100 steps and 0x132000 is 0x100000 plus 200 steps.
   The block here runs from 0x119001 to 0x1193FF. */
#define ORVD_MODULE_ID_DISPATCHER                                0x119000u
#define ORVD_MODULE_ID_CMDHANDLER                                0x132000u
#define ORVD_MODULE_ID_VMSCAN                                    0x232000u
#define ORVD_MODULE_ID_PROCESS_EXCLUSION                         0x24B000u
#define ORVD_MODULE_ID_RTSCAN                                    0x319000u
#define ORVD_MODULE_ID_KERNEL_HOOK                               0x332000u
#define ORVD_MODULE_ID_SCANENGINE                                0x47D000u
/* An id need not end in three zero hex digits: 0x400 and 0x800 have clear low ten bits too. The
   events of this module can reach 0x5007FF, those of 0x525800 can reach 0x525BFF. */
#define ORVD_MODULE_ID_AMSCAN                                    0x500400u
#define ORVD_MODULE_ID_AC                                        0x525800u
#define ORVD_MODULE_ID_RECOMMENDATION                            0x54B000u
#define ORVD_MODULE_ID_SAP                                       0x564000u
#define ORVD_MODULE_ID_HWRL                                      0x57D000u
#define ORVD_MODULE_ID_IM                                        0x596000u
#define ORVD_MODULE_ID_IPC                                       0x600400u

/* Events, by owner module. */
#define ORVD_EVENT_CORE_EXIT                                     0x100401u
/* The mask has to be 0x3FF and not 0xFFF: 0x100402 & ~0x3FF gives the core's 0x100400, while
   clearing twelve bits would give 0x100000, which is no module. */
#define ORVD_EVENT_CORE_RELOAD_MODULE                            0x100402u
#define ORVD_EVENT_CORE_CHANGE_THREAD_POOL_MODE                  0x100403u

/* The numbers in this block have gaps (0x119003 is followed by 0x119005) and reach 0x1C3, so
   handle them by exact value, not as a dense range or table index. */
#define ORVD_EVENT_DISPATCHER_REGISTER                           0x119001u
#define ORVD_EVENT_DISPATCHER_UNREGISTER                         0x119002u
#define ORVD_EVENT_DISPATCHER_DUMP                               0x119003u
#define ORVD_EVENT_DISPATCHER_AM_SCAN_REQUEST                    0x119005u
/* Not the same event as ORVD_EVENT_COMMON_QUERY_VM (0xFFFFC04), and the two DELETE_VM ids differ
   likewise. A receiver that compares the type must use the one its sender uses. */
#define ORVD_EVENT_DISPATCHER_QUERY_VM                           0x119009u
#define ORVD_EVENT_DISPATCHER_DELETE_VM                          0x11900Au
#define ORVD_EVENT_DISPATCHER_VMOTION_SAVE                       0x11900Bu
#define ORVD_EVENT_DISPATCHER_SCANCTRL_LOADED                    0x11900Cu
#define ORVD_EVENT_DISPATCHER_GLOBAL_CONFIG                      0x11900Du
#define ORVD_EVENT_DISPATCHER_VM_CONFIG                          0x11900Eu
#define ORVD_EVENT_DISPATCHER_PATTERN_UPDATE                     0x11900Fu
#define ORVD_EVENT_DISPATCHER_GET_METRICS                        0x119010u
#define ORVD_EVENT_DISPATCHER_RTS_SCHEDULE_CHECK                 0x119011u
#define ORVD_EVENT_DISPATCHER_DISABLE_HOOK                       0x119013u
#define ORVD_EVENT_DISPATCHER_STATE_READY                        0x119016u
#define ORVD_EVENT_DISPATCHER_REGISTER_LIST                      0x119017u
#define ORVD_EVENT_DISPATCHER_UNREGISTER_LIST                    0x119018u
/* The suffix of the FILE and EVENT names repeats the event number in hex: 0x119000 + 0x080 =
   0x119080. Keep name and value in step when adding one. */
#define ORVD_EVENT_DISPATCHER_KXVA_FILE_080                      0x119080u
#define ORVD_EVENT_DISPATCHER_KXVA_FILE_083                      0x119083u
#define ORVD_EVENT_DISPATCHER_RT_FILE_08C                        0x11908Cu
#define ORVD_EVENT_DISPATCHER_RT_FILE_08D                        0x11908Du
#define ORVD_EVENT_DISPATCHER_RT_FILE_08F                        0x11908Fu
/* From here on the event number no longer fits in one byte (0x101 is 257), so code that keeps only
   the low eight bits would confuse this event with 0x119001. */
#define ORVD_EVENT_DISPATCHER_RT_EVENT_101                       0x119101u
#define ORVD_EVENT_DISPATCHER_AM_REALTIME_ENABLED                0x11918Du
#define ORVD_EVENT_DISPATCHER_AM_REALTIME_DISABLED               0x11918Eu
#define ORVD_EVENT_DISPATCHER_RT_FILE_1C0                        0x1191C0u
#define ORVD_EVENT_DISPATCHER_RT_FILE_1C1                        0x1191C1u
#define ORVD_EVENT_DISPATCHER_RT_FILE_1C2                        0x1191C2u
#define ORVD_EVENT_DISPATCHER_RT_FILE_1C3                        0x1191C3u

#define ORVD_EVENT_CMDHANDLER_SCAN_VM_STARTED                    0x132001u
#define ORVD_EVENT_CMDHANDLER_SCAN_VM_PAUSED                     0x132002u
#define ORVD_EVENT_CMDHANDLER_SCAN_VM_RESUMED                    0x132003u
#define ORVD_EVENT_CMDHANDLER_SCAN_VM_STOPPED                    0x132004u
#define ORVD_EVENT_CMDHANDLER_SCAN_VM_STALLED                    0x132005u
#define ORVD_EVENT_CMDHANDLER_SCAN_VM_RESULT                     0x132006u
#define ORVD_EVENT_CMDHANDLER_SCAN_DIRECTORY_DEPTH_EXCEEDED      0x132009u
#define ORVD_EVENT_CMDHANDLER_QTN_FULL                           0x13200Au
#define ORVD_EVENT_CMDHANDLER_HC_CAT_COMMON                      0x13200Bu
#define ORVD_EVENT_CMDHANDLER_PLUV_CONNECTION                    0x13200Cu
#define ORVD_EVENT_CMDHANDLER_GET_NOTIFICATIONS                  0x13200Du
/* Shares its ending with ORVD_EVENT_COMMON_RELOAD_ALL_CONFIG (0xFFFFC07) but is a separate id,
   owned by the command handler. */
#define ORVD_EVENT_CMDHANDLER_RELOAD_ALL_CONFIG                  0x13200Eu
#define ORVD_EVENT_CMDHANDLER_AC_NOTIFICATIONS                   0x13200Fu
#define ORVD_EVENT_CMDHANDLER_AC_INV_REPORT                      0x132010u
#define ORVD_EVENT_CMDHANDLER_RTIM_REPORT                        0x132011u
#define ORVD_EVENT_CMDHANDLER_BM_REPORT                          0x132012u
#define ORVD_EVENT_CMDHANDLER_CHECK_CMD_THREAD_STATUS            0x132013u
#define ORVD_EVENT_CMDHANDLER_IM_BASELINE_SCAN_COMPLETED         0x132014u
#define ORVD_EVENT_CMDHANDLER_IM_SCAN_FOR_CHANGES_COMPLETE       0x132015u
#define ORVD_EVENT_CMDHANDLER_IM_EVENT_FQ                        0x132016u
#define ORVD_EVENT_CMDHANDLER_IM_PARTIAL_BASELINE_SCAN_COMPLETED 0x132017u

#define ORVD_EVENT_VMSCAN_START                                  0x232001u
#define ORVD_EVENT_VMSCAN_CANCEL                                 0x232002u
#define ORVD_EVENT_VMSCAN_NUM_WORKERS                            0x232005u

#define ORVD_EVENT_PROCESS_EXCLUSION_MATCH                       0x24B001u

/* A block need not start at number 1: this one starts at 3, the kernel hook's at 9 and the scan
   engine's at 5. */
#define ORVD_EVENT_RTSCAN_PURGE_ALL_CACHE                        0x319003u
#define ORVD_EVENT_RTSCAN_SKIP_ODS_FILE_SYSTEM                   0x319005u
#define ORVD_EVENT_RTSCAN_DUP_SCAN_REQUEST                       0x319006u

#define ORVD_EVENT_KERNEL_HOOK_CACHE_PURGE                       0x332009u
#define ORVD_EVENT_KERNEL_HOOK_GET_TOPN_BUSY_PROCESS             0x33200Au
#define ORVD_EVENT_KERNEL_HOOK_GET_TOPN_DIR_PATH                 0x33200Bu
#define ORVD_EVENT_KERNEL_HOOK_SELF_PROTECTION                   0x33200Fu

#define ORVD_EVENT_SCANENGINE_RESTART                            0x47D005u
#define ORVD_EVENT_SCANENGINE_QUERY_VM_CONFIG                    0x47D008u
#define ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE            0x47D009u
#define ORVD_EVENT_SCANENGINE_GET_ENGINE_VER                     0x47D00Au
#define ORVD_EVENT_SCANENGINE_GET_PATTERNS_VER                   0x47D00Bu
/* The sender attaches the result before sending and the receiver fills it in, so the receiver must
   not set result_data as well. With 0x47D010 it is the receiver that supplies the result. */
#define ORVD_EVENT_SCANENGINE_SCAN_SYNC                          0x47D00Cu
/* A scan whose sender attached a dispatch result, like 0x47D00C. */
#define ORVD_EVENT_SCANENGINE_SCAN_00D                           0x47D00Du
#define ORVD_EVENT_SCANENGINE_GET_TOPN_SCANNNED_FILES            0x47D00Eu
#define ORVD_EVENT_SCANENGINE_GET_DUP_MS_CONFIG                  0x47D00Fu
#define ORVD_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE             0x47D011u
/* A scan answered with the scan result itself as the event's result. */
#define ORVD_EVENT_SCANENGINE_SCAN_010                           0x47D010u
/* The scan engine's ids are not listed in ascending order: 0x47D010 comes after 0x47D011. Look
   through the whole block before taking a number for a new event. */
#define ORVD_EVENT_SCANENGINE_QUARANTINE_SIZE_CALC               0x47D012u
#define ORVD_EVENT_SCANENGINE_CLONE_EZC                          0x47D013u

#define ORVD_EVENT_AMSCAN_MS_SYNC                                0x500401u

#define ORVD_EVENT_AC_BUILD_INVENTORY                            0x525801u
#define ORVD_EVENT_AC_SET_RULESETS                               0x525802u
#define ORVD_EVENT_AC_SET_CONFIG                                 0x525803u
#define ORVD_EVENT_AC_GET_STATUS                                 0x525804u
#define ORVD_EVENT_AC_GET_INVENTORY                              0x525805u
#define ORVD_EVENT_AC_GET_METRICS                                0x525806u
#define ORVD_EVENT_AC_CHECK_RUNNING_PROCESS_STATUS               0x525807u

#define ORVD_EVENT_RECOMMENDATION_SCAN                           0x54B001u

#define ORVD_EVENT_SAP_SET_SAPSCAN_ABILITY                       0x564002u
#define ORVD_EVENT_SAP_SET_VM_CONFIG                             0x564003u
#define ORVD_EVENT_SAP_GET_STATUS                                0x564004u

#define ORVD_EVENT_HWRL_GET_SENSOR_INDICATOR                     0x57D001u
#define ORVD_EVENT_HWRL_GET_SENSOR_ACTIVITY                      0x57D002u
#define ORVD_EVENT_HWRL_SET_XDR_CONFIG                           0x57D004u
#define ORVD_EVENT_HWRL_HANDLE_COMMAND                           0x57D005u

#define ORVD_EVENT_IM_RTIM_SET_CONFIG                            0x596001u
#define ORVD_EVENT_IM_BUILD_BASELINE                             0x596002u
#define ORVD_EVENT_IM_SCAN_FOR_CHANGES                           0x596003u
#define ORVD_EVENT_IM_SET_RULESET                                0x596004u
#define ORVD_EVENT_IM_GET_STATUS                                 0x596005u
#define ORVD_EVENT_IM_MIGRATE_BASELINE                           0x596006u
#define ORVD_EVENT_IM_GET_BASELINE                               0x596007u

#define ORVD_EVENT_IPC_HANG_TEST                                 0x600401u

/* One id serves several receivers because the sender picks the module through the event's target.
   These values have seven hex digits, so they stay positive in the int32_t key of the destructor
   registry. */
#define ORVD_EVENT_COMMON_VMOTION_RESTORE                        0xFFFFC03u
#define ORVD_EVENT_COMMON_QUERY_VM                               0xFFFFC04u
#define ORVD_EVENT_COMMON_DELETE_VM                              0xFFFFC05u
#define ORVD_EVENT_COMMON_STOP_VM                                0xFFFFC06u
#define ORVD_EVENT_COMMON_RELOAD_ALL_CONFIG                      0xFFFFC07u
#define ORVD_EVENT_COMMON_SCANCTRL_UNLOADED                      0xFFFFC08u
#define ORVD_EVENT_COMMON_START_ODS                              0xFFFFC09u
/* Does not directly follow its START counterpart: the numbers jump from 0xFFFFC09 to 0xFFFFC0C. */
#define ORVD_EVENT_COMMON_STOP_ODS                               0xFFFFC0Cu
/* Single-file scans: 0xFFFFC0D answers with the scan result, 0xFFFFC0E
 * keeps nothing. */
#define ORVD_EVENT_COMMON_SCAN_SYNC                              0xFFFFC0Du
#define ORVD_EVENT_COMMON_SCAN_NO_RESULT                         0xFFFFC0Eu

/* The module that owns an event id (the common events have no single owner). */
#define ORVD_EVENT_OWNER_MODULE(event_id) ((ORVD_MODULE_ID)((event_id) & ~0x3FFu))

#endif
