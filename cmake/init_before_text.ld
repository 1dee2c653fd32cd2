/* Put the libraries' .init and .fini (the loader runs _init at every load) before .text, whose
   start holds the functions the program's start runs (startup_order.txt). After .text they sat
   between the rarely run code and the cold parts, and the kernel mapped their neighbours with them:
   up to 64 KiB of code no start runs. Only the place of the two sections changes. */
SECTIONS {
  .init : { KEEP (*(SORT_NONE(.init))) }
  .fini : { KEEP (*(SORT_NONE(.fini))) }
} INSERT BEFORE .text;
