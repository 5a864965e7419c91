-- quarn's database: eight tables. Applying this file twice changes nothing.
-- Every integer is BIGINT (signed 64-bit ids), every column the service reads is NOT NULL,
-- date-time columns keep microseconds. `groups` is a reserved word since MariaDB 10.3 and
-- MySQL 8.0.2, so it is always written in backticks.

CREATE TABLE IF NOT EXISTS tokens (
  id BIGINT NOT NULL AUTO_INCREMENT,
  userid VARCHAR(64) NOT NULL,
  access TEXT NOT NULL,
  refresh TEXT NOT NULL,
  tokentype TEXT NOT NULL,
  expiry DATETIME(6) NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY tokens_userid (userid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

CREATE TABLE IF NOT EXISTS contracts (
  id BIGINT NOT NULL AUTO_INCREMENT,
  groupid BIGINT NOT NULL,
  body LONGTEXT NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY contracts_groupid (groupid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS stdcontracts (
  id BIGINT NOT NULL AUTO_INCREMENT,
  body LONGTEXT NOT NULL,
  created DATETIME(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
  PRIMARY KEY (id),
  KEY stdcontracts_created (created)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `groups` (
  id BIGINT NOT NULL AUTO_INCREMENT,
  groupid BIGINT NOT NULL,
  locked BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  UNIQUE KEY groups_groupid (groupid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS approvals (
  id BIGINT NOT NULL AUTO_INCREMENT,
  groupid BIGINT NOT NULL,
  userid BIGINT NOT NULL,
  approvedate DATETIME(6) NOT NULL,
  PRIMARY KEY (id),
  KEY approvals_groupid (groupid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS verifications (
  id BIGINT NOT NULL AUTO_INCREMENT,
  groupid BIGINT NOT NULL,
  userid BIGINT NOT NULL,
  verifydate DATETIME(6) NOT NULL,
  PRIMARY KEY (id),
  KEY verifications_groupid (groupid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS roledefs (
  id BIGINT NOT NULL AUTO_INCREMENT,
  groupid BIGINT NOT NULL,
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  weight BIGINT NOT NULL,
  PRIMARY KEY (id),
  KEY roledefs_groupid (groupid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS roles (
  id BIGINT NOT NULL AUTO_INCREMENT,
  groupid BIGINT NOT NULL,
  roledefid BIGINT NOT NULL,
  userid BIGINT NOT NULL,
  PRIMARY KEY (id),
  KEY roles_groupid (groupid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
