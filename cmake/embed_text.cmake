# Writes the text of IN as a C string named NAME into OUT (a C++ source).
file(READ ${IN} TEXT)
file(WRITE ${OUT} "extern \"C\" const char ${NAME}[];\nextern \"C\" const char ${NAME}[] = R\"VANTOREL_EMBED(${TEXT})VANTOREL_EMBED\";\n")
