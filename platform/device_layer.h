/* The test-only device layer: where it keeps its state inside a sandbox and
 * the requests it answers. Shared by the layer (device_layer.c) and the
 * sandbox that describes the board to it.
 *
 * State directory, inside the sandbox:
 *   board     the described board, one item per line (the layer rewrites the
 *             "part" lines when an msys board is partitioned again):
 *               control 0|1                    "/dev/kavobios" answers
 *               clock B0 B1 B2 B3 B4 B5 B6     real-time clock answer (second, minute, hour, ...)
 *               flash SIZE ERASE MSYS          flash bytes, erase block bytes, 1 = msys driver
 *               maxread N                      reads of a flash device return at most N bytes (0: any)
 *               part OFFSET SIZE DATALEN NAME  "/dev/mtd<N>" for the Nth part line; NAME is the rest
 *               fail DEVICE REQUEST ARG ERRNO TIMES
 *                                              REQUEST is open, read, write or ioctl; ARG is the
 *                                              ioctl code, or for read/write the partition offset
 *                                              from which the transfer fails (bytes before it pass);
 *                                              it fails TIMES times (0: every time), counted in
 *                                              the file "fail.<N>" for the Nth fail line
 *   flash     the flash contents, SIZE bytes
 *   requests  one line per request:
 *               PID DEVICE REQUEST CODE OFFSET LENGTH RESULT ERRNO IN OUT
 *             REQUEST is open, close, read, write or ioctl; CODE the ioctl code in hex;
 *             OFFSET and LENGTH the position and the bytes asked for (open: LENGTH holds
 *             the open flags); RESULT the call's result; IN and OUT the bytes handed
 *             to and from the device in hex, "-" when none.
 */
#ifndef PLATFORM_DEVICE_LAYER_H
#define PLATFORM_DEVICE_LAYER_H

#define DEVICE_LAYER_DIR "/var/lib/appliance-sandbox/devices"
#define DEVICE_LAYER_BOARD DEVICE_LAYER_DIR "/board"
#define DEVICE_LAYER_FLASH DEVICE_LAYER_DIR "/flash"
#define DEVICE_LAYER_REQUESTS DEVICE_LAYER_DIR "/requests"
/* Where the sandbox puts the layer; its /etc/ld.so.preload names it. */
#define DEVICE_LAYER_LIBRARY "/usr/lib/appliance-sandbox/libdevice_layer.so"

/* Device nodes: without the layer they belong to no driver (open fails with ENXIO). */
#define DEVICE_LAYER_CONTROL_PATH "/dev/kavobios"
#define DEVICE_LAYER_CONTROL_MAJOR 60
#define DEVICE_LAYER_MTD_MAJOR 90 /* "/dev/mtd<N>" is minor 2N */

/* Requests of the platform control device. */
#define DEVICE_LAYER_REQ_HW_COMMAND 0xC0904B01UL    /* 144-byte command record */
#define DEVICE_LAYER_REQ_AUTO_POWER_ON 0xC1344B13UL /* 308-byte schedule record */
#define DEVICE_LAYER_REQ_RTC_GET 0xC0074B05UL       /* 7 bytes out */

/* Requests of the raw flash devices. MEMGETINFO answers on every board; the
 * three msys requests only on msys boards, on any of their devices. */
#define DEVICE_LAYER_REQ_MEMGETINFO 0x80204D01UL
#define DEVICE_LAYER_REQ_MSYS_TABLE 0x80084D1AUL     /* out: eight {uint32 size, uint32 data length} */
#define DEVICE_LAYER_REQ_MSYS_FORMAT 0x40044D18UL    /* in: int, erase blocks to format */
#define DEVICE_LAYER_REQ_MSYS_PARTITION 0x40084D19UL /* in: eight uint32 block counts */
#define DEVICE_LAYER_MSYS_PARTITIONS 8

#endif
