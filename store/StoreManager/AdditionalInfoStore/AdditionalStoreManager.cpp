#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"

bool CAdditionalStoreManager::AddAdditionalStoreFile(const RECFileInfo&) { return true; }

bool CAdditionalStoreManager::RepairRecord(RECFileInfo*) { return true; }

bool CAdditionalStoreManager::DeleteAheadRecord(uint32_t) { return true; }

bool CAdditionalStoreManager::DeleteRecordBefore(uint32_t) { return true; }

bool CAdditionalStoreManager::RemoveStoreFile(const GUID&, const RECFileInfo&, uint32_t) { return true; }

bool CAdditionalStoreManager::DeleteOldFileInfo(const RECFileInfo&) { return true; }

bool CAdditionalStoreManager::RemoveStorePath(const GUID&, const GUID&) { return false; }

bool CAdditionalStoreManager::WriteBlocks() { return false; }

bool CAdditionalStoreManager::PrepareWriteBlocks(uint32_t) { return false; }
