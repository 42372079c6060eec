# Unity batches: a folder's units compiled a few at a time as one unit.
#
# Most of a unit's compile time here goes to the headers it shares with its
# neighbours (the standard library, the engine's own headers, gtest): a batch
# parses them once for several units, which cut the processor time of a cold
# sanitized build by about two thirds. CMake's own unity build writes each
# unit's absolute path into the batch, so a clone in another folder would
# miss the compiler cache the session filled; these batches include the
# units by their path under the source root, so every clone's batch has the
# same bytes.
#
# A unit's file-local names (anonymous namespaces, static functions, macros,
# using-directives) reach the units after it in its batch. Two units whose
# file-local names clash are listed as a pair in ZEL_UNITY_APART and never
# share a batch (a new unit that meets a neighbour's name fails with a
# redefinition or an ambiguous call: rename the helper, or list the pair); a
# unit that carries compile properties of its own is compiled alone
# (ZEL_UNITY_ALONE). ZEL_UNITY=OFF compiles every unit alone,
# for a tree of one's own where single-file edits should recompile one file.
option(ZEL_UNITY "Compile each folder's units in batches" ON)

set(ZEL_UNITY_ALONE
  engine/storage/tests/ZelBaseTableFullTextTest.cpp
)

# Pairs of units ("first|second", paths under the source root) whose
# file-local names clash.
set(ZEL_UNITY_APART
  app/BrisaReport15.cpp|app/DataModule10.cpp
  app/DataModule10.cpp|app/Form14.cpp
  app/DataModule10.cpp|app/Form5.cpp
  app/RecordReport.cpp|app/RegisterProgramEngines.cpp
  app/RegisterProgramEngines.cpp|app/SearchForm.cpp
  app/RegisterProgramEngines.cpp|app/UpdateRequest.cpp
  app/SearchForm.cpp|app/TableSeeder.cpp
  app/tests/FilterWindowTest.cpp|app/tests/MaintenanceWindowTest.cpp
  app/tests/FilterWindowTest.cpp|app/tests/RecordReportTest.cpp
  app/tests/MaintenanceWindowTest.cpp|app/tests/RecordReportTest.cpp
  app/tests/RecordReportTest.cpp|app/tests/RegisterTableTest.cpp
  app/tests/RecordReportTest.cpp|app/tests/StartupTest.cpp
  app/tests/RecordReportTest.cpp|app/tests/TableWindowsTest.cpp
  app/tests/RecordReportTest.cpp|app/tests/TwoProgramsTest.cpp
  app/tests/RegisterSearchTest.cpp|app/tests/RegisterTableTest.cpp
  app/tests/TableWindowsTest.cpp|app/tests/TwoProgramsTest.cpp
  engine/client/ZelCursor.cpp|engine/client/ZelCursorFilters.cpp
  engine/client/ZelCursor.cpp|engine/client/ZelCursorLinks.cpp
  engine/client/ZelCursorFilters.cpp|engine/client/ZelCursorLinks.cpp
  engine/client/ZelCursorFilters.cpp|engine/client/ZelDataSetDefs.cpp
  engine/client/ZelCursorFilters.cpp|engine/client/ZelDataSetFilters.cpp
  engine/client/ZelCursorFilters.cpp|engine/client/ZelDataSetOpen.cpp
  engine/client/ZelCursorLinks.cpp|engine/client/ZelDataSetDefs.cpp
  engine/client/ZelCursorLinks.cpp|engine/client/ZelDataSetFilters.cpp
  engine/client/ZelCursorLinks.cpp|engine/client/ZelDataSetOpen.cpp
  engine/client/ZelDataSetBlobs.cpp|engine/client/ZelDataSetDefs.cpp
  engine/client/ZelDataSetDefs.cpp|engine/client/ZelDataSetFilters.cpp
  engine/client/ZelDataSetDefs.cpp|engine/client/ZelDataSetOpen.cpp
  engine/client/ZelDataSetDefs.cpp|engine/client/ZelDatabase.cpp
  engine/client/ZelDataSetDefs.cpp|engine/client/ZelLocalSession.cpp
  engine/client/ZelDataSetDefs.cpp|engine/client/ZelRemSessTables.cpp
  engine/client/ZelDataSetDefs.cpp|engine/client/ZelServer.cpp
  engine/client/ZelDataSetDefs.cpp|engine/client/ZelServerRequests.cpp
  engine/client/ZelDataSetDefs.cpp|engine/client/ZelServerTableRequests.cpp
  engine/client/ZelDataSetDefs.cpp|engine/client/ZelWireRecords.cpp
  engine/client/ZelDataSetErrors.cpp|engine/client/ZelDataSetFilters.cpp
  engine/client/ZelDataSetErrors.cpp|engine/client/ZelDataSetOpen.cpp
  engine/client/ZelDataSetFilters.cpp|engine/client/ZelDataSetOpen.cpp
  engine/client/ZelDataSetFilters.cpp|engine/client/ZelDatabase.cpp
  engine/client/ZelDataSetFilters.cpp|engine/client/ZelLocalSession.cpp
  engine/client/ZelDataSetFilters.cpp|engine/client/ZelServerRequests.cpp
  engine/client/ZelDataSetOpen.cpp|engine/client/ZelDatabase.cpp
  engine/client/ZelDataSetOpen.cpp|engine/client/ZelLocalSession.cpp
  engine/client/ZelDataSetOpen.cpp|engine/client/ZelServerRequests.cpp
  engine/client/ZelDataSetOpen.cpp|engine/client/ZelServerTableRequests.cpp
  engine/client/ZelDataSetTable.cpp|engine/client/ZelDataSetTableLinks.cpp
  engine/client/ZelDataSetTableDefs.cpp|engine/client/ZelDataSetTableFullText.cpp
  engine/client/ZelDataSetTableDefs.cpp|engine/client/ZelDatabase.cpp
  engine/client/ZelDataSetTableDefs.cpp|engine/client/ZelLocalSession.cpp
  engine/client/ZelDataSetTableFullText.cpp|engine/client/ZelDatabase.cpp
  engine/client/ZelDataSetTableFullText.cpp|engine/client/ZelLocalSession.cpp
  engine/client/ZelDataSetTableFullText.cpp|engine/client/ZelServerRequests.cpp
  engine/client/ZelDataSetTableKeys.cpp|engine/client/ZelDatabase.cpp
  engine/client/ZelDataSetTableKeys.cpp|engine/client/ZelLocalSession.cpp
  engine/client/ZelDataSetTableLinks.cpp|engine/client/ZelDatabase.cpp
  engine/client/ZelDataSetTableLinks.cpp|engine/client/ZelLocalSession.cpp
  engine/client/ZelDatabase.cpp|engine/client/ZelLocalSession.cpp
  engine/client/ZelDatabase.cpp|engine/client/ZelServerRequests.cpp
  engine/client/ZelExtTable.cpp|engine/client/ZelLocalSession.cpp
  engine/client/ZelExtZel.cpp|engine/client/ZelLocalSession.cpp
  engine/client/ZelRemSessTables.cpp|engine/client/ZelServerRequests.cpp
  engine/client/ZelRemSessTables.cpp|engine/client/ZelServerTableRequests.cpp
  engine/client/ZelServer.cpp|engine/client/ZelServerRequests.cpp
  engine/client/ZelServer.cpp|engine/client/ZelServerTableRequests.cpp
  engine/client/ZelServerLayouts.cpp|engine/client/ZelServerRequests.cpp
  engine/client/ZelServerLayouts.cpp|engine/client/ZelServerTableRequests.cpp
  engine/client/tests/ZelBatchMoveTest.cpp|engine/client/tests/ZelCallInterfaceImportExportTest.cpp
  engine/client/tests/ZelCallInterfaceImportExportTest.cpp|engine/client/tests/ZelCallInterfaceStatementsTest.cpp
  engine/client/tests/ZelCallInterfaceImportExportTest.cpp|engine/client/tests/ZelCursorFiltersTest.cpp
  engine/client/tests/ZelCallInterfaceImportExportTest.cpp|engine/client/tests/ZelCursorLinksTest.cpp
  engine/client/tests/ZelCallInterfaceImportExportTest.cpp|engine/client/tests/ZelCursorProcessTest.cpp
  engine/client/tests/ZelCallInterfaceImportExportTest.cpp|engine/client/tests/ZelCursorTest.cpp
  engine/client/tests/ZelCallInterfaceImportExportTest.cpp|engine/client/tests/ZelDBaseTest.cpp
  engine/client/tests/ZelCallInterfaceRelationsTest.cpp|engine/client/tests/ZelDBaseTest.cpp
  engine/client/tests/ZelCallInterfaceTest.cpp|engine/client/tests/ZelDBaseTest.cpp
  engine/client/tests/ZelCursorFiltersTest.cpp|engine/client/tests/ZelCursorLinksTest.cpp
  engine/client/tests/ZelCursorFiltersTest.cpp|engine/client/tests/ZelCursorProcessTest.cpp
  engine/client/tests/ZelCursorFiltersTest.cpp|engine/client/tests/ZelCursorTest.cpp
  engine/client/tests/ZelCursorLinksTest.cpp|engine/client/tests/ZelCursorProcessTest.cpp
  engine/client/tests/ZelCursorLinksTest.cpp|engine/client/tests/ZelDataSetDefsTest.cpp
  engine/client/tests/ZelCursorProcessTest.cpp|engine/client/tests/ZelCursorTest.cpp
  engine/client/tests/ZelCursorProcessTest.cpp|engine/client/tests/ZelDataSetDefsTest.cpp
  engine/client/tests/ZelCursorProcessTest.cpp|engine/client/tests/ZelDataSetEditingTest.cpp
  engine/client/tests/ZelCursorProcessTest.cpp|engine/client/tests/ZelDataSetNavigationTest.cpp
  engine/client/tests/ZelCursorTest.cpp|engine/client/tests/ZelDataSetDefsTest.cpp
  engine/client/tests/ZelDBaseTest.cpp|engine/client/tests/ZelDataSetDefsTest.cpp
  engine/client/tests/ZelDBaseTest.cpp|engine/client/tests/ZelDataSetEditingTest.cpp
  engine/client/tests/ZelDataSetBlobsTest.cpp|engine/client/tests/ZelDataSetDefsTest.cpp
  engine/client/tests/ZelDataSetBlobsTest.cpp|engine/client/tests/ZelDataSetEditingTest.cpp
  engine/client/tests/ZelDataSetBlobsTest.cpp|engine/client/tests/ZelDataSetFieldsTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelDataSetEditingTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelDataSetFieldsTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelDataSetFiltersTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelDataSetNavigationTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelDataSetRemoteTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelDataSetTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelDatabaseRemoteTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelDatabaseTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelExtTableTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelExtZelTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelFullTextTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelLocalSessionTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelQueryTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelRemSessRequestsTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelRemSessTablesTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelRemSessTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelRemoteCallsTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelRemoteProcessesTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelRemoteThreadsTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelServerTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelTableKeysTest.cpp
  engine/client/tests/ZelDataSetDefsTest.cpp|engine/client/tests/ZelTableTest.cpp
  engine/client/tests/ZelDataSetEditingTest.cpp|engine/client/tests/ZelDataSetFieldsTest.cpp
  engine/client/tests/ZelDataSetEditingTest.cpp|engine/client/tests/ZelDataSetFiltersTest.cpp
  engine/client/tests/ZelDataSetEditingTest.cpp|engine/client/tests/ZelDataSetNavigationTest.cpp
  engine/client/tests/ZelDataSetFieldsTest.cpp|engine/client/tests/ZelDataSetFiltersTest.cpp
  engine/client/tests/ZelDataSetFiltersTest.cpp|engine/client/tests/ZelDataSetTest.cpp
  engine/client/tests/ZelDataSetFiltersTest.cpp|engine/client/tests/ZelDatabaseTest.cpp
  engine/client/tests/ZelDataSetNavigationTest.cpp|engine/client/tests/ZelDataSetTest.cpp
  engine/client/tests/ZelDataSetRemoteTest.cpp|engine/client/tests/ZelDataSetTest.cpp
  engine/client/tests/ZelDataSetTest.cpp|engine/client/tests/ZelDatabaseRemoteTest.cpp
  engine/client/tests/ZelDataSetTest.cpp|engine/client/tests/ZelDatabaseTest.cpp
  engine/client/tests/ZelDataSetTest.cpp|engine/client/tests/ZelExtTableTest.cpp
  engine/client/tests/ZelDataSetTest.cpp|engine/client/tests/ZelExtZelTest.cpp
  engine/client/tests/ZelDataSetTest.cpp|engine/client/tests/ZelFullTextTest.cpp
  engine/client/tests/ZelDataSetTest.cpp|engine/client/tests/ZelLocalSessionTest.cpp
  engine/client/tests/ZelDataSetTest.cpp|engine/client/tests/ZelQueryTest.cpp
  engine/client/tests/ZelDataSetTest.cpp|engine/client/tests/ZelRemSessRequestsTest.cpp
  engine/client/tests/ZelDataSetTest.cpp|engine/client/tests/ZelRemSessTablesTest.cpp
  engine/client/tests/ZelDataSetTest.cpp|engine/client/tests/ZelRemSessTest.cpp
  engine/client/tests/ZelDataSetTest.cpp|engine/client/tests/ZelRemoteCallsTest.cpp
  engine/client/tests/ZelDataSetTest.cpp|engine/client/tests/ZelRemoteProcessesTest.cpp
  engine/client/tests/ZelDataSetTest.cpp|engine/client/tests/ZelRemoteThreadsTest.cpp
  engine/client/tests/ZelDataSetTest.cpp|engine/client/tests/ZelServerTest.cpp
  engine/client/tests/ZelDataSetTest.cpp|engine/client/tests/ZelTableKeysTest.cpp
  engine/client/tests/ZelDataSetTest.cpp|engine/client/tests/ZelTableTest.cpp
  engine/client/tests/ZelDatabaseRemoteTest.cpp|engine/client/tests/ZelExtTableTest.cpp
  engine/client/tests/ZelExtTableTest.cpp|engine/client/tests/ZelLocalSessionTest.cpp
  engine/client/tests/ZelNPipeCommTest.cpp|engine/client/tests/ZelRemoteCallsTest.cpp
  engine/client/tests/ZelNPipeCommTest.cpp|engine/client/tests/ZelRemoteProcessesTest.cpp
  engine/client/tests/ZelNPipeCommTest.cpp|engine/client/tests/ZelRemoteThreadsTest.cpp
  engine/client/tests/ZelNPipeCommTest.cpp|engine/client/tests/ZelServerTest.cpp
  engine/client/tests/ZelNPipeCommTest.cpp|engine/client/tests/ZelTableTest.cpp
  engine/client/tests/ZelRemSessRequestsTest.cpp|engine/client/tests/ZelRemSessTablesTest.cpp
  engine/client/tests/ZelRemSessRequestsTest.cpp|engine/client/tests/ZelRemoteThreadsTest.cpp
  engine/client/tests/ZelRemSessTablesTest.cpp|engine/client/tests/ZelRemoteCallsTest.cpp
  engine/client/tests/ZelRemSessTest.cpp|engine/client/tests/ZelRemoteCallsTest.cpp
  engine/client/tests/ZelRemSessTest.cpp|engine/client/tests/ZelRemoteProcessesTest.cpp
  engine/client/tests/ZelRemSessTest.cpp|engine/client/tests/ZelTableTest.cpp
  engine/client/tests/ZelRemoteCallsTest.cpp|engine/client/tests/ZelRemoteProcessesTest.cpp
  engine/client/tests/ZelRemoteCallsTest.cpp|engine/client/tests/ZelRemoteThreadsTest.cpp
  engine/client/tests/ZelRemoteProcessesTest.cpp|engine/client/tests/ZelRemoteThreadsTest.cpp
  engine/client/tests/ZelRemoteProcessesTest.cpp|engine/client/tests/ZelServerTest.cpp
  engine/client/tests/ZelServerTest.cpp|engine/client/tests/ZelTableKeysTest.cpp
  engine/client/tests/ZelServerTest.cpp|engine/client/tests/ZelTableTest.cpp
  engine/foundation/files/KxCompoundFile.cpp|engine/foundation/files/KxCompoundFileLocks.cpp
  engine/foundation/files/KxCompoundFile.cpp|engine/foundation/files/KxFileSystem.cpp
  engine/foundation/files/KxCompoundFileAllocation.cpp|engine/foundation/files/KxFileSystem.cpp
  engine/foundation/files/KxCompoundFileDirectories.cpp|engine/foundation/files/KxFileSystem.cpp
  engine/foundation/files/KxCompoundFileIntf.cpp|engine/foundation/files/KxFileSystem.cpp
  engine/foundation/files/KxCompoundFileJournal.cpp|engine/foundation/files/KxCompoundFileLocks.cpp
  engine/foundation/files/KxCompoundFileJournal.cpp|engine/foundation/files/KxCompoundFileMaintenance.cpp
  engine/foundation/files/KxCompoundFileJournal.cpp|engine/foundation/files/KxFileSystem.cpp
  engine/foundation/files/KxCompoundFileLocks.cpp|engine/foundation/files/KxFileSystem.cpp
  engine/foundation/files/KxCompoundFileMaintenance.cpp|engine/foundation/files/KxFileSystem.cpp
  engine/foundation/files/KxCompoundFileVirtualFile.cpp|engine/foundation/files/KxFileSystem.cpp
  engine/foundation/files/KxCrypt.cpp|engine/foundation/files/KxFileSystem.cpp
  engine/foundation/tests/KxClassesTest.cpp|engine/foundation/tests/KxCryptTest.cpp
  engine/foundation/tests/KxCollationTest.cpp|engine/foundation/tests/KxCryptTest.cpp
  engine/foundation/tests/KxCompoundFileTest.cpp|engine/foundation/tests/KxCryptTest.cpp
  engine/foundation/tests/ZelFieldCodecTest.cpp|engine/foundation/tests/ZelNumericTypesTest.cpp
  engine/foundation/tests/ZelNamedDefsTest.cpp|engine/foundation/tests/ZelNumericTypesTest.cpp
  engine/foundation/tests/ZelNamedDefsTest.cpp|engine/foundation/tests/ZelServicesTest.cpp
  engine/foundation/tests/ZelNamedDefsTest.cpp|engine/foundation/tests/ZelSortDefsTest.cpp
  engine/foundation/tests/ZelServicesTest.cpp|engine/foundation/tests/ZelSortDefsTest.cpp
  engine/foundation/values/ZelDateTimeType.cpp|engine/foundation/values/ZelNumericTypes.cpp
  engine/foundation/values/ZelDateTimeType.cpp|engine/foundation/values/ZelStringTypes.cpp
  engine/foundation/values/ZelNumericTypes.cpp|engine/foundation/values/ZelStringTypes.cpp
  engine/language/procedural/VrcCalculations.cpp|engine/language/procedural/VrcCompilerJobs.cpp
  engine/language/procedural/VrcCalculations.cpp|engine/language/procedural/VrcCompilerStatements.cpp
  engine/language/procedural/VrcCompiler.cpp|engine/language/procedural/VrcCompilerJobs.cpp
  engine/language/procedural/VrcCompiler.cpp|engine/language/procedural/VrcCompilerStatements.cpp
  engine/language/procedural/VrcCompilerExpressions.cpp|engine/language/procedural/VrcCompilerJobs.cpp
  engine/language/procedural/VrcCompilerExpressions.cpp|engine/language/procedural/VrcCompilerStatements.cpp
  engine/language/procedural/VrcCompilerJobs.cpp|engine/language/procedural/VrcCompilerStatements.cpp
  engine/language/procedural/VrcCompilerStatements.cpp|engine/language/procedural/VrcInterpreter.cpp
  engine/language/procedural/VrcForEach.cpp|engine/language/procedural/VrcInterpreter.cpp
  engine/language/procedural/VrcInterpreter.cpp|engine/language/procedural/VrcProgram.cpp
  engine/language/procedural/VrcPrintout.cpp|engine/language/procedural/VrcScanner.cpp
  engine/language/sql/ZelSqlColumnDefinition.cpp|engine/language/sql/ZelSqlFunctions.cpp
  engine/language/sql/ZelSqlFunctions.cpp|engine/language/sql/ZelSqlParserExpressions.cpp
  engine/language/tests/VrcCompilerStatementsTest.cpp|engine/language/tests/VrcCompilerTest.cpp
  engine/language/tests/VrcCompilerSymbolsTest.cpp|engine/language/tests/VrcCompilerTest.cpp
  engine/language/tests/VrcRenameIndexSpecTest.cpp|engine/language/tests/VrcScannerTest.cpp
  engine/language/tests/VrcScannerFuzzTest.cpp|engine/language/tests/VrcScannerTest.cpp
  engine/language/tests/ZelResultSetTest.cpp|engine/language/tests/ZelSearchConditionTest.cpp
  engine/language/tests/ZelSearchConditionFloatsTest.cpp|engine/language/tests/ZelSearchConditionIntegersTest.cpp
  engine/language/tests/ZelSearchConditionFloatsTest.cpp|engine/language/tests/ZelSearchConditionLikeTest.cpp
  engine/language/tests/ZelSearchConditionFloatsTest.cpp|engine/language/tests/ZelSearchConditionTest.cpp
  engine/language/tests/ZelSearchConditionFloatsTest.cpp|engine/language/tests/ZelSearchConditionTextsTest.cpp
  engine/language/tests/ZelSearchConditionIntegersTest.cpp|engine/language/tests/ZelSearchConditionLikeTest.cpp
  engine/language/tests/ZelSearchConditionIntegersTest.cpp|engine/language/tests/ZelSearchConditionTest.cpp
  engine/language/tests/ZelSearchConditionIntegersTest.cpp|engine/language/tests/ZelSearchConditionTextsTest.cpp
  engine/language/tests/ZelSearchConditionLikeTest.cpp|engine/language/tests/ZelSearchConditionTextsTest.cpp
  engine/language/tests/ZelSqlParserErrorsTest.cpp|engine/language/tests/ZelSqlParserExpressionsTest.cpp
  engine/storage/catalog/ZelCatalogAlter.cpp|engine/storage/catalog/ZelCatalogCreate.cpp
  engine/storage/catalog/ZelCatalogAlter.cpp|engine/storage/catalog/ZelCatalogDrop.cpp
  engine/storage/catalog/ZelCatalogCreate.cpp|engine/storage/catalog/ZelCatalogDrop.cpp
  engine/storage/catalog/ZelCatalogDrop.cpp|engine/storage/catalog/ZelCatalogTables.cpp
  engine/storage/catalog/ZelCatalogSystemTables.cpp|engine/storage/catalog/ZelCatalogTables.cpp
  engine/storage/tables/ZelBaseTableFullText.cpp|engine/storage/tables/ZelBaseTableRecords.cpp
  engine/storage/tables/ZelBaseTableFullText.cpp|engine/storage/tables/ZelBaseTableRollback.cpp
  engine/storage/tables/ZelBaseTableRecords.cpp|engine/storage/tables/ZelBaseTableRollback.cpp
  engine/storage/tables/ZelRelationIndexDefs.cpp|engine/storage/tables/ZelRelationKeys.cpp
  engine/storage/tests/TableHolderProcess.cpp|engine/storage/tests/ZelBaseTableTest.cpp
  engine/storage/tests/ZelAnsiColumnsTest.cpp|engine/storage/tests/ZelBTreeLoadTest.cpp
  engine/storage/tests/ZelAnsiColumnsTest.cpp|engine/storage/tests/ZelBTreeTest.cpp
  engine/storage/tests/ZelBPlusDataFileTest.cpp|engine/storage/tests/ZelBTreeLoadTest.cpp
  engine/storage/tests/ZelBPlusDataFileTest.cpp|engine/storage/tests/ZelBTreeTest.cpp
  engine/storage/tests/ZelBPlusTreeTest.cpp|engine/storage/tests/ZelBTreeLoadTest.cpp
  engine/storage/tests/ZelBPlusTreeTest.cpp|engine/storage/tests/ZelBTreeTest.cpp
  engine/storage/tests/ZelBTreeLoadTest.cpp|engine/storage/tests/ZelBTreeTest.cpp
  engine/storage/tests/ZelBaseTableBPlusTest.cpp|engine/storage/tests/ZelBaseTableCheckTest.cpp
  engine/storage/tests/ZelBaseTableCheckTest.cpp|engine/storage/tests/ZelBaseTableRecordsTest.cpp
  engine/storage/tests/ZelBaseTableIndexesTest.cpp|engine/storage/tests/ZelBaseTableTest.cpp
  engine/storage/tests/ZelBaseTableLocksTest.cpp|engine/storage/tests/ZelBaseTableTest.cpp
  engine/storage/tests/ZelFTSearchTest.cpp|engine/storage/tests/ZelFullTextScannerTest.cpp
  engine/storage/trees/ZelBPlusTree.cpp|engine/storage/trees/ZelBTree.cpp
  platform/graphics/tests/GfxMetafileFuzzTest.cpp|platform/graphics/tests/GfxMetafileTest.cpp
  report/engine/BxExprBuilder.cpp|report/engine/BxLabelEditors.cpp
  report/engine/BxExprFunctions.cpp|report/engine/BxJobPrinter.cpp
  report/engine/BxExtCtrls.cpp|report/engine/BxJobPrinter.cpp
  report/engine/BxJobPrinter.cpp|report/engine/BxPrevStandard.cpp
  report/engine/BxJobPrinter.cpp|report/engine/BxPrntr.cpp
  report/engine/BxJobPrinter.cpp|report/engine/BxPrntrOutput.cpp
  report/engine/BxJobPrinter.cpp|report/engine/BxPrntrPageList.cpp
  report/engine/BxJobPrinter.cpp|report/engine/BxPrntrStream.cpp
  report/engine/BxJobPrinter.cpp|report/engine/BxRichText.cpp
  report/engine/BxJobPrinter.cpp|report/engine/BxStartup.cpp
  report/engine/BxJobPrinter.cpp|report/engine/BxUnits.cpp
  report/engine/BxJobPrinter.cpp|report/engine/BxUnitsPanel.cpp
  report/engine/BxLabelEditors.cpp|report/engine/BxProgressForm.cpp
  report/engine/tests/BxCtrlsDataTest.cpp|report/engine/tests/BxEngineClient.cpp
  report/engine/tests/BxCtrlsDataTest.cpp|report/engine/tests/BxEngineDataTest.cpp
  report/engine/tests/BxEngineClient.cpp|report/engine/tests/BxEngineDataTest.cpp
  report/engine/tests/BxEngineClient.cpp|report/engine/tests/BxEntryFixture.cpp
  report/engine/tests/BxEngineClient.cpp|report/engine/tests/BxExportFilterTest.cpp
  report/engine/tests/BxEngineClient.cpp|report/engine/tests/BxExprBuilderTest.cpp
  report/engine/tests/BxEngineDataTest.cpp|report/engine/tests/BxExprFuzzTest.cpp
  report/engine/tests/BxEngineDataTest.cpp|report/engine/tests/BxGroupedReportTest.cpp
  report/engine/tests/BxExprFunctionsTest.cpp|report/engine/tests/BxExprFuzzTest.cpp
  report/engine/tests/BxGroupedReportTest.cpp|report/engine/tests/BxJobPrinterTest.cpp
  report/engine/tests/BxGuiFixture.cpp|report/engine/tests/BxJobPrinterTest.cpp
  report/engine/tests/BxJobPrinterTest.cpp|report/engine/tests/BxPrevLinkTest.cpp
  report/engine/tests/BxJobPrinterTest.cpp|report/engine/tests/BxPrevTest.cpp
  report/engine/tests/BxJobPrinterTest.cpp|report/engine/tests/BxPrintDialogTest.cpp
  report/engine/tests/BxJobPrinterTest.cpp|report/engine/tests/BxPrinterSettingsTest.cpp
  report/engine/tests/BxJobPrinterTest.cpp|report/engine/tests/BxPrntrPageListFuzzTest.cpp
  report/engine/tests/BxJobPrinterTest.cpp|report/engine/tests/BxPrntrPageListTest.cpp
  report/engine/tests/BxJobPrinterTest.cpp|report/engine/tests/BxPrntrStreamTest.cpp
  report/engine/tests/BxJobPrinterTest.cpp|report/engine/tests/BxPrntrTest.cpp
  report/engine/tests/BxJobPrinterTest.cpp|report/engine/tests/BxProgressFormTest.cpp
  report/engine/tests/BxJobPrinterTest.cpp|report/engine/tests/BxReportRunTest.cpp
  report/engine/tests/BxJobPrinterTest.cpp|report/engine/tests/BxRichTextFuzzTest.cpp
  report/engine/tests/BxJobPrinterTest.cpp|report/engine/tests/BxRichTextTest.cpp
  report/engine/tests/BxJobPrinterTest.cpp|report/engine/tests/BxStandardPreviewTest.cpp
  report/engine/tests/BxJobPrinterTest.cpp|report/engine/tests/BxTestSupport.cpp
  report/engine/tests/BxJobPrinterTest.cpp|report/engine/tests/BxUnitsTest.cpp
  report/engine/tests/BxPrevLinkTest.cpp|report/engine/tests/BxPrntrPageListFuzzTest.cpp
  report/engine/tests/BxPrevLinkTest.cpp|report/engine/tests/BxPrntrPageListTest.cpp
  report/engine/tests/BxPrevSearchTest.cpp|report/engine/tests/BxReportRunTest.cpp
  report/engine/tests/BxPrntrCompressTest.cpp|report/engine/tests/BxReportRunTest.cpp
  report/engine/tests/BxPrntrPageListFuzzTest.cpp|report/engine/tests/BxPrntrPageListTest.cpp
  report/engine/tests/BxPrntrPageListTest.cpp|report/engine/tests/BxReportRunTest.cpp
  report/export/BxPAbstractExportFilter.cpp|report/export/BxXAbstractExportFilter.cpp
  report/export/BxXDocument.cpp|report/export/BxXDocumentExport.cpp
  report/export/BxXDocument.cpp|report/export/BxXDocumentRender.cpp
  report/export/BxXDocumentExport.cpp|report/export/BxXDocumentRender.cpp
)

# zel_unity(TARGET NAME VAR SIZE): replaces the .cpp units in VAR by batches
# of at most SIZE units each, written under the build tree as
# unity/NAME/<n>.cpp. Units of one subfolder are batched together, in name
# order, so a batch keeps to units that share the most headers. Other sources
# (resources) stay as they are.
function(zel_unity name var size)
  if(NOT ZEL_UNITY)
    return()
  endif()
  set(kept)
  set(groups)
  foreach(src IN LISTS ${var})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    if(NOT src MATCHES "\\.cpp$" OR rel IN_LIST ZEL_UNITY_ALONE OR rel MATCHES "^\\.\\.")
      list(APPEND kept ${src})
      continue()
    endif()
    get_filename_component(sub ${rel} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${sub}" key)
    if(NOT key IN_LIST groups)
      list(APPEND groups ${key})
      set(units_${key})
    endif()
    list(APPEND units_${key} ${rel})
  endforeach()

  set(out_dir ${CMAKE_BINARY_DIR}/unity/${name})
  set(n 0)
  set(written)
  foreach(key IN LISTS groups)
    set(pending ${units_${key}})
    list(SORT pending)
    # Each pass fills one batch with the first units that may share it; the
    # units it had to leave out start the next pass.
    while(pending)
      set(batch)
      set(rest)
      foreach(unit IN LISTS pending)
        list(LENGTH batch count)
        set(fits TRUE)
        if(count GREATER_EQUAL size)
          set(fits FALSE)
        else()
          foreach(member IN LISTS batch)
            if("${member}|${unit}" IN_LIST ZEL_UNITY_APART OR "${unit}|${member}" IN_LIST ZEL_UNITY_APART)
              set(fits FALSE)
              break()
            endif()
          endforeach()
        endif()
        if(fits)
          list(APPEND batch ${unit})
        else()
          list(APPEND rest ${unit})
        endif()
      endforeach()
      set(content "// Generated by the build: units of one folder compiled as one.\n")
      foreach(unit IN LISTS batch)
        string(APPEND content "#include \"${unit}\"\n")
      endforeach()
      set(file ${out_dir}/${n}.cpp)
      # Written only when changed, so a reconfigure does not rebuild it.
      file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
      list(APPEND kept ${file})
      list(APPEND written ${n}.cpp)
      math(EXPR n "${n} + 1")
      set(pending ${rest})
    endwhile()
  endforeach()
  # A batch left from a folder that had more units would stay behind unused.
  file(GLOB old ${out_dir}/*.cpp)
  foreach(f IN LISTS old)
    get_filename_component(base ${f} NAME)
    if(NOT base IN_LIST written)
      file(REMOVE ${f})
    endif()
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()
