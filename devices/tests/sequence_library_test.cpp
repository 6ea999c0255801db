// TSequence through the real sequence-check library.
