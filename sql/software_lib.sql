-- The software library: published builds, each file stored in parts of at
-- most 1 MiB. Run once by an administrator of the MySQL/MariaDB server:
--
--   mysql -u root -p
--   SET @reader_password = '...';     -- for the daemons (software_lib.cnf)
--   SET @publisher_password = '...';  -- for administrators who publish
--   SOURCE sql/software_lib.sql;
--
-- No password is written here: the two accounts get the ones set above.
-- The reader may only read the library, so the password every office
-- computer holds cannot change it; it may write the fleet report, where a
-- forged row can lie about a computer's backups and nothing more. The
-- publisher may read and write the tables.

-- This script's own rules, whatever the server's default: quotes and
-- backslashes in the passwords are escaped by QUOTE() below as the default
-- mode reads them (NO_BACKSLASH_ESCAPES or ANSI_QUOTES would break that),
-- and a value that does not fit is an error, not a silent cut.
SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ZERO_DATE,NO_ZERO_IN_DATE,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION';

CREATE DATABASE IF NOT EXISTS software_lib CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;

-- One row per published title and platform.
CREATE TABLE IF NOT EXISTS software_lib.software_title (
  sw_id BIGINT NOT NULL AUTO_INCREMENT,
  sw_name VARCHAR(100) NOT NULL,
  sw_version VARCHAR(32) NOT NULL,
  version_num BIGINT NOT NULL,
  target_platform VARCHAR(20) NOT NULL,
  file_name VARCHAR(255) NOT NULL,
  is_visible INT NOT NULL DEFAULT 0,
  PRIMARY KEY (sw_id),
  KEY title_platform_version (sw_name, target_platform, version_num)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The file of a title: parts numbered 0, 1, 2, ... without gaps.
CREATE TABLE IF NOT EXISTS software_lib.software_file_data (
  sw_id BIGINT NOT NULL,
  part_no INT NOT NULL,
  file_data MEDIUMBLOB NOT NULL,
  PRIMARY KEY (sw_id, part_no)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Publishers take turns through the row lock on this one row. Only the
-- publishing account may touch the table, so no reader can hold it.
CREATE TABLE IF NOT EXISTS software_lib.upload_lock (
  id INT NOT NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB;
INSERT IGNORE INTO software_lib.upload_lock(id) VALUES (1);

-- The fleet report: every daemon replaces its computer's rows, one per
-- plan (plan_no 0 with an empty plan for a computer without plans). Times
-- of runs are UTC; received_at is the server's own clock, which the
-- daemons' account cannot set (it may write only the other columns).
CREATE TABLE IF NOT EXISTS software_lib.fleet_report (
  computer_name VARCHAR(64) NOT NULL,
  os_user VARCHAR(64) NOT NULL,
  plan_no INT NOT NULL,
  plan_user VARCHAR(100) NOT NULL,
  folder VARCHAR(500) NOT NULL,
  state VARCHAR(10) NOT NULL,
  last_run DATETIME NULL,
  last_result VARCHAR(20) NOT NULL,
  last_success DATETIME NULL,
  last_error VARCHAR(200) NOT NULL,
  daemon_version VARCHAR(32) NOT NULL,
  platform VARCHAR(20) NOT NULL,
  received_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (computer_name, os_user, plan_no)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The accounts, with the passwords given above (QUOTE keeps any character
-- of a password from changing the statement).
SET @create_reader = CONCAT('CREATE USER ''maintd_reader''@''%'' IDENTIFIED BY ', QUOTE(@reader_password));
PREPARE create_account FROM @create_reader;
EXECUTE create_account;
DEALLOCATE PREPARE create_account;
SET @create_reader = NULL;

SET @create_publisher = CONCAT('CREATE USER ''maintd_publisher''@''%'' IDENTIFIED BY ', QUOTE(@publisher_password));
PREPARE create_account FROM @create_publisher;
EXECUTE create_account;
DEALLOCATE PREPARE create_account;
SET @create_publisher = NULL;

GRANT SELECT ON software_lib.software_title TO 'maintd_reader'@'%';
GRANT SELECT ON software_lib.software_file_data TO 'maintd_reader'@'%';
GRANT SELECT, INSERT, UPDATE, DELETE ON software_lib.software_title TO 'maintd_publisher'@'%';
GRANT SELECT, INSERT, UPDATE, DELETE ON software_lib.software_file_data TO 'maintd_publisher'@'%';
GRANT SELECT, UPDATE ON software_lib.upload_lock TO 'maintd_publisher'@'%';
-- The daemons read the fleet report (the administrator panel; DELETE needs
-- SELECT on the columns its condition names) and write their rows of it,
-- never received_at, and nothing else; the publisher reads it and may
-- remove the rows of computers that are gone.
GRANT SELECT,
      INSERT (computer_name, os_user, plan_no, plan_user, folder, state, last_run, last_result,
              last_success, last_error, daemon_version, platform),
      UPDATE (computer_name, os_user, plan_no, plan_user, folder, state, last_run, last_result,
              last_success, last_error, daemon_version, platform),
      DELETE
  ON software_lib.fleet_report TO 'maintd_reader'@'%';
GRANT SELECT, INSERT, UPDATE, DELETE ON software_lib.fleet_report TO 'maintd_publisher'@'%';
