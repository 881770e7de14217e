/* The ARM7 starts at address 0 of sound RAM: the vectors come first. */
ENTRY(_start)
SECTIONS
{
  . = 0;
  .text : { *(.text) }
  /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
