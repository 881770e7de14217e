/* Registers and addresses of the console that the test title uses, and the
 * small helpers every file shares. Registers are reached through the
 * uncached P2 (0xA0000000) or P4 addresses, as titles do. */
#ifndef TESTTITLE_HW_H
#define TESTTITLE_HW_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef signed int s32;

#define REG8(a) (*(volatile u8*)(a))
#define REG16(a) (*(volatile u16*)(a))
#define REG32(a) (*(volatile u32*)(a))

/* Main RAM through P1 (cached) and P2 (uncached); physical for DMA. */
#define P2(a) ((u32)(a) | 0xA0000000u)
#define PHYS(a) ((u32)(a) & 0x1FFFFFFFu)

/* SH-4 on-chip: serial port with FIFO. */
#define SCSMR2 0xFFE80000u
#define SCBRR2 0xFFE80004u
#define SCSCR2 0xFFE80008u
#define SCFTDR2 0xFFE8000Cu
#define SCFSR2 0xFFE80010u
#define SCFCR2 0xFFE80018u

/* SH-4 on-chip: control registers, interrupt controller, timers, DMA. */
#define QACR0 0xFF000038u
#define QACR1 0xFF00003Cu
#define INTEVT 0xFF000028u
#define EXPEVT 0xFF000024u
#define IPRA 0xFFD00004u
#define TOCR 0xFFD80000u
#define TSTR 0xFFD80004u
#define TCOR0 0xFFD80008u
#define TCNT0 0xFFD8000Cu
#define TCR0 0xFFD80010u
#define SAR2 0xFFA00020u
#define DAR2 0xFFA00024u
#define DMATCR2 0xFFA00028u
#define CHCR2 0xFFA0002Cu
#define DMAOR 0xFFA00040u

/* Holly interrupt controller and its bits. */
#define ISTNRM 0xA05F6900u
#define ISTEXT 0xA05F6904u
#define ISTERR 0xA05F6908u
#define IML2NRM 0xA05F6910u
#define IML4NRM 0xA05F6920u
#define IML4EXT 0xA05F6924u
#define IML6NRM 0xA05F6930u
#define IML6EXT 0xA05F6934u
#define IRQ_RENDER_VIDEO (1u << 0)
#define IRQ_VBLANK_IN (1u << 3)
#define IRQ_OPAQUE_END (1u << 7)
#define IRQ_TRANS_END (1u << 9)
#define IRQ_MAPLE_END (1u << 12)
#define IRQ_G2_CH0_END (1u << 15)
#define IRQ_CH2_END (1u << 19)
#define IRQEXT_AICA (1u << 1)

/* Holly system block: channel-2 DMA. */
#define C2DSTAT 0xA05F6800u
#define C2DLEN 0xA05F6804u
#define C2DST 0xA05F6808u
#define LMMODE0 0xA05F6884u

/* G2 DMA channel 0 (sound). */
#define G2_STAG 0xA05F7800u
#define G2_STAR 0xA05F7804u
#define G2_LEN 0xA05F7808u
#define G2_DIR 0xA05F780Cu
#define G2_TSEL 0xA05F7810u
#define G2_EN 0xA05F7814u
#define G2_ST 0xA05F7818u

/* Maple bus. */
#define MDSTAR 0xA05F6C04u
#define MDTSEL 0xA05F6C10u
#define MDEN 0xA05F6C14u
#define MDST 0xA05F6C18u
#define MSYS 0xA05F6C80u

/* PowerVR core. */
#define PVR_ID 0xA05F8000u
#define PVR_SOFTRESET 0xA05F8008u
#define PVR_STARTRENDER 0xA05F8014u
#define PVR_PARAM_BASE 0xA05F8020u
#define PVR_REGION_BASE 0xA05F802Cu
#define PVR_FB_R_CTRL 0xA05F8044u
#define PVR_FB_W_CTRL 0xA05F8048u
#define PVR_FB_W_LINESTRIDE 0xA05F804Cu
#define PVR_FB_R_SOF1 0xA05F8050u
#define PVR_FB_R_SIZE 0xA05F805Cu
#define PVR_FB_W_SOF1 0xA05F8060u
#define PVR_FB_X_CLIP 0xA05F8068u
#define PVR_FB_Y_CLIP 0xA05F806Cu
#define PVR_FOG_COL_RAM 0xA05F80B0u
#define PVR_FOG_COL_VERT 0xA05F80B4u
#define PVR_FOG_DENSITY 0xA05F80B8u
#define PVR_FOG_CLAMP_MAX 0xA05F80BCu
#define PVR_FOG_CLAMP_MIN 0xA05F80C0u
#define PVR_TEXT_CONTROL 0xA05F80E4u
#define PVR_PAL_RAM_CTRL 0xA05F8108u
#define PVR_PT_ALPHA_REF 0xA05F811Cu
#define PVR_FOG_TABLE 0xA05F8200u
#define PVR_PALETTE_RAM 0xA05F9000u
#define PVR_ISP_BACKGND_D 0xA05F8088u
#define PVR_ISP_BACKGND_T 0xA05F808Cu
#define PVR_TA_OL_BASE 0xA05F8124u
#define PVR_TA_ISP_BASE 0xA05F8128u
#define PVR_TA_OL_LIMIT 0xA05F812Cu
#define PVR_TA_ISP_LIMIT 0xA05F8130u
#define PVR_TA_GLOB_TILE_CLIP 0xA05F813Cu
#define PVR_TA_ALLOC_CTRL 0xA05F8140u
#define PVR_TA_LIST_INIT 0xA05F8144u
#define PVR_TA_NEXT_OPB_INIT 0xA05F8164u
#define TA_FIFO 0x10000000u
#define TA_TEXTURE 0x11000000u
#define VRAM64 0xA4000000u

/* AICA: registers as the SH-4 sees them, sound RAM, real-time clock. */
#define AICA_BASE 0xA0700000u
#define AICA_MCIEB (AICA_BASE + 0x28B4u)
#define AICA_MCIPD (AICA_BASE + 0x28B8u)
#define AICA_MCIRE (AICA_BASE + 0x28BCu)
#define AICA_ARMRST (AICA_BASE + 0x2C00u)
#define SOUND_RAM 0xA0800000u
#define SOUND_RAM_PHYS 0x00800000u
#define RTC_HIGH 0xA0710000u
#define RTC_LOW 0xA0710004u

/* Where the ARM7 program leaves its heartbeat (a sound RAM offset). */
#define ARM_HEARTBEAT 0x1F000u

/* serial.c */
void serial_init(void);
void put_char(char c);
void put_str(const char* s);
void put_line(const char* s);
void put_hex(u32 v, int digits);
void put_dec(u32 v);
/* A small formatter: %s, %u, %d, %x and %0Nx (N one digit), %c. */
void say(const char* fmt, ...);

/* string helpers (util.c) */
void mem_copy(void* dst, const void* src, u32 n);
void mem_set(void* dst, int v, u32 n);
int mem_equal(const void* a, const void* b, u32 n);
u32 crc32(const void* data, u32 n);

/* bios.c */
int bios_sysinfo_init(void);
const u8* bios_sysinfo_id(void);
int bios_flash_info(u32 partition, u32* offset, u32* size);
int bios_flash_read(u32 offset, void* dst, u32 count);
s32 gd_send(u32 cmd, void* params);
s32 gd_check(s32 request, u32 results[4]);
void gd_main_loop(void);
void gd_init(void);
void gd_drive_status(u32 out[2]);
void gd_misc_init(void);

/* gdrom.c */
int disc_step(void);

/* irq.c */
extern volatile u32 vblank_count;
extern volatile u32 timer_ticks;
extern volatile u32 maple_done;
extern volatile u32 renders_done;
extern volatile u32 ch2_done;
extern volatile u32 g2_done;
extern volatile u32 aica_irqs;
extern volatile u32 list_ends;
void irq_init(void);
void wait_for_interrupt(void);

/* maple.c, memcard.c */
void maple_init(void);
u16 maple_poll_pad(void);
int card_save(u32 frame, u32 rtc);
int card_load(void);

/* pvr.c, scenes.c */
#define VRAM32 0xA5000000u
#define FB_OFFSET(n) ((n) ? 0x200000u : 0u) /* the two framebuffers, 32-bit view */
void pvr_init(void);
void pvr_frame(u32 frame);
u32 fbits(float f);
/* Two texture coordinates as the upper halves of their floats, u above v. */
u32 uv16(float u, float v);
void ta_send(const u32 w[8]);
void end_of_list(void);
void ta_begin(u32 alloc, u32 lists);
void render_start(u32 fb_w_sof1);
void ch2_texture(const void* data, u32 bytes, u32 offset);
void scene_frame(u32 frame);

/* sound.c */
void sound_init(void);
u32 sound_heartbeat(void);

/* rtc.c */
u32 rtc_seconds(void);
/* year, month, day, hour, minute, second, weekday (0 Monday) */
void rtc_date(u32 seconds, u32 out[7]);
void rtc_print(u32 seconds);

#endif
