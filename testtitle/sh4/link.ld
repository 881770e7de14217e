/* The boot program runs where the boot sequence copies it: 0x8C010000, in
 * cached main RAM. Its stack grows down from the top of the 16 MB. */
ENTRY(_start)
SECTIONS
{
  . = 0x8C010000;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  . = ALIGN(32);
  __bss_start = .;
  .bss : { *(.bss .bss.*) *(COMMON) }
  . = ALIGN(4);
  __bss_end = .;
  _stack_top = 0x8D000000;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
