-- Adds the fleet report to a software library made by an older
-- sql/software_lib.sql. Run once by an administrator of the server:
--
--   mysql -u root -p < sql/upgrade-fleet-report.sql
--
-- It can run again without harm. The daemons' account (maintd_reader) gets
-- INSERT, UPDATE and DELETE on this one table (and SELECT, to read it); the
-- library stays read-only for it.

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
