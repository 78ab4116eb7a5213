# Desktop integration: the menu entry, the viewer that file managers offer
# for CSV and HDF5 captures, and the hicolor theme icons.
# Included from res/CMakeLists.txt; paths are relative to this file.
install(FILES "${CMAKE_CURRENT_LIST_DIR}/vellobrin.desktop"
              "${CMAKE_CURRENT_LIST_DIR}/vellobrin-view.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
foreach(size 16 32 48 64 128 256)
    install(FILES "${CMAKE_CURRENT_LIST_DIR}/icons/${size}/vellobrin.png"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
